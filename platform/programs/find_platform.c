/* Linked into each program (quillon_program in cmake/QuillonInstall.cmake).
 *
 * A program names the platform library by its path from itself,
 * "$ORIGIN/libquillon-platform.so", and the dynamic loader learns the
 * program's folder from /proc/self/exe. Where /proc is not mounted (a
 * chroot, a sandbox) it cannot, and it leaves the library out without a
 * word: the program would then die of its first missing symbol. So the
 * programs' references to other libraries are all weak (the build marks
 * them so after the link, platform/tools/weak_undefined.cpp), which lets
 * the program start without the library; and this, run before anything
 * else of the program, sees whether the library came, and if it did not,
 * starts the program again with its folder in LD_ORIGIN_PATH, where the
 * loader looks when /proc fails it. The folder is read from the path the
 * program was started by (the kernel's AT_EXECFN, else argv[0]), its links
 * resolved, as /proc/self/exe would give it.
 *
 * On a system with /proc this is one comparison at start. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <unistd.h>

/* Defined by the platform library; its address is null when the library
 * was left out. */
extern const char quillon_platform_present __attribute__((weak));

static const char kOriginVariable[] = "LD_ORIGIN_PATH=";

static void say(const char* program, const char* what, const char* detail)
{
	const char* parts[] = {program, ": ", what, detail, "\n"};
	for (size_t i = 0; i < sizeof parts / sizeof parts[0]; i++)
		if (write(STDERR_FILENO, parts[i], strlen(parts[i])) < 0)
			break;
}

static void find_platform(int argc, char** argv, char** envp)
{
	if (&quillon_platform_present != NULL)
		return;
	const char* program = argc > 0 && argv[0] != NULL ? argv[0] : "quillon";
	const char* self = (const char*)getauxval(AT_EXECFN);
	if (self == NULL || strchr(self, '/') == NULL)
		self = strchr(program, '/') != NULL ? program : NULL;
	char folder[PATH_MAX];
	if (self == NULL || realpath(self, folder) == NULL) {
		say(program, "cannot find libquillon-platform.so: ",
			"the program's own folder is unknown without /proc");
		_exit(127);
	}
	char* slash = strrchr(folder, '/');
	if (slash == folder)
		slash++;
	*slash = '\0';

	/* The environment with LD_ORIGIN_PATH set to the folder. A run that
	 * already had it so and still lacks the library stops here. */
	size_t count = 0;
	while (envp[count] != NULL)
		count++;
	char** env = malloc((count + 2) * sizeof *env);
	char* origin = malloc(sizeof kOriginVariable + strlen(folder));
	if (env == NULL || origin == NULL)
		_exit(127);
	strcpy(origin, kOriginVariable);
	strcat(origin, folder);
	size_t n = 0;
	for (size_t i = 0; i < count; i++) {
		if (strncmp(envp[i], kOriginVariable, sizeof kOriginVariable - 1) != 0) {
			env[n++] = envp[i];
		} else if (strcmp(envp[i], origin) == 0) {
			say(program, "cannot load libquillon-platform.so from ", folder);
			_exit(127);
		}
	}
	env[n++] = origin;
	env[n] = NULL;
	execve(self, argv, env);
	say(program, "cannot start again with LD_ORIGIN_PATH: ", self);
	_exit(127);
}

/* Run before the constructors of every library and of the program. */
__attribute__((section(".preinit_array"), used)) static void (*const run_first)(int, char**,
	char**) = find_platform;
