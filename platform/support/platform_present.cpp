// A mark the programs look for at start (platform/programs/find_platform.c):
// its address is null in a program that the dynamic loader started
// without this library.
extern "C" {
__attribute__((visibility("default"))) extern const char quillon_platform_present;
const char quillon_platform_present = 1;
}
