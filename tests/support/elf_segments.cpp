#include "elf_segments.hpp"

#include <cstddef>
#include <elf.h>
#include <fcntl.h>
#include <sys/types.h>
#include <type_traits>
#include <unistd.h>

unsigned long mapped_segment_bytes(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const auto read_at = [fd](auto& into, std::size_t offset) {
        return ::pread(fd, &into, sizeof into, static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(sizeof into);
    };
    // This machine's ELF class.
    using file_header = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
    using segment_header = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;
    // cppcheck-suppress unreadVariable ; cppcheck 2.17 loses the sum that is returned
    unsigned long bytes = 0;
    file_header header{};
    if (read_at(header, 0) && header.e_ident[EI_MAG0] == ELFMAG0 &&
        header.e_ident[EI_MAG1] == ELFMAG1 && header.e_ident[EI_MAG2] == ELFMAG2 &&
        header.e_ident[EI_MAG3] == ELFMAG3) {
        const auto page = static_cast<unsigned long>(::sysconf(_SC_PAGESIZE));
        for (std::size_t i = 0; i < header.e_phnum; ++i) {
            segment_header segment{};
            if (!read_at(segment, header.e_phoff + i * header.e_phentsize)) {
                bytes = 0;
                break;
            }
            if (segment.p_type == PT_LOAD) {
                const unsigned long first = segment.p_vaddr / page * page;
                const unsigned long end =
                    (segment.p_vaddr + segment.p_memsz + page - 1) / page * page;
                bytes += end - first;
            }
        }
    }
    ::close(fd);
    return bytes;
}
