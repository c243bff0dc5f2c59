// weak_undefined PROGRAM: makes every undefined symbol of a linked program's
// dynamic symbol table weak, in place, so that the dynamic loader starts it
// even when a library it needs was left out: the references are then null
// instead of an error. The programs do this for the one case where the
// loader leaves the platform library out, a system without /proc, and
// start again so that it is found (platform/programs/find_platform.c).
// Only the binding changes; the linker checked every symbol at link time.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(const char* path, const char* why)
{
	std::fprintf(stderr, "weak_undefined: %s: %s\n", path, why);
	return 1;
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: weak_undefined PROGRAM\n");
		return 2;
	}
	const char* path = argv[1];
	int fd = open(path, O_RDWR);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0)
		return fail(path, std::strerror(errno));
	size_t size = (size_t)st.st_size;
	if (size < sizeof(Elf64_Ehdr))
		return fail(path, "not an ELF file");
	void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (map == MAP_FAILED)
		return fail(path, std::strerror(errno));
	auto* bytes = static_cast<unsigned char*>(map);
	auto* header = static_cast<Elf64_Ehdr*>(map);
	if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64
		|| header->e_shentsize != sizeof(Elf64_Shdr)
		|| header->e_shoff + (size_t)header->e_shnum * sizeof(Elf64_Shdr) > size)
		return fail(path, "not a 64-bit ELF file");
	auto* sections = reinterpret_cast<Elf64_Shdr*>(bytes + header->e_shoff);
	auto weaken = [](Elf64_Sym& symbol) {
		if (ELF64_ST_BIND(symbol.st_info) == STB_GLOBAL)
			symbol.st_info = ELF64_ST_INFO(STB_WEAK, ELF64_ST_TYPE(symbol.st_info));
	};
	int dynsym = -1;
	for (int i = 0; i < header->e_shnum; i++) {
		const Elf64_Shdr& section = sections[i];
		if (section.sh_type != SHT_DYNSYM)
			continue;
		if (section.sh_offset + section.sh_size > size || section.sh_entsize != sizeof(Elf64_Sym))
			return fail(path, "damaged dynamic symbol table");
		dynsym = i;
	}
	if (dynsym < 0)
		return fail(path, "no dynamic symbol table");
	auto* symbols = reinterpret_cast<Elf64_Sym*>(bytes + sections[dynsym].sh_offset);
	size_t count = sections[dynsym].sh_size / sizeof(Elf64_Sym);
	for (size_t s = 1; s < count; s++)
		if (symbols[s].st_shndx == SHN_UNDEF)
			weaken(symbols[s]);
	// A variable of a library that the program uses is copied into the
	// program (a copy relocation) and defined there; the copy needs the
	// library's symbol all the same, which a weak definition lets go.
	for (int i = 0; i < header->e_shnum; i++) {
		const Elf64_Shdr& section = sections[i];
		if (section.sh_type != SHT_RELA || (int)section.sh_link != dynsym)
			continue;
		if (section.sh_offset + section.sh_size > size || section.sh_entsize != sizeof(Elf64_Rela))
			return fail(path, "damaged relocations");
		auto* relocations = reinterpret_cast<Elf64_Rela*>(bytes + section.sh_offset);
		for (size_t r = 0; r < section.sh_size / sizeof(Elf64_Rela); r++) {
			size_t symbol = ELF64_R_SYM(relocations[r].r_info);
			if (ELF64_R_TYPE(relocations[r].r_info) == R_X86_64_COPY && symbol < count)
				weaken(symbols[symbol]);
		}
	}
	if (msync(map, size, MS_SYNC) != 0)
		return fail(path, std::strerror(errno));
	munmap(map, size);
	close(fd);
	return 0;
}
