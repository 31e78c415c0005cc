// Whether this machine has the memory for a test's buffer: a small board (a 512 MiB Pi Zero, a
// 1 GiB Pi 3) cannot hold a buffer of the routine's largest counts, and a case that tried would
// end in the OOM killer rather than in a result; nor can a process whose address space is too
// small for it, whatever the memory (a 32-bit MIPS process has 2 GiB in all).
#ifndef IOT_LLM_SIM_TESTS_BOARD_MEMORY_HPP
#define IOT_LLM_SIM_TESTS_BOARD_MEMORY_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <sys/mman.h>

// What /proc/meminfo says may still be taken, memory and swap, in bytes; 0 where it says nothing.
inline std::uint64_t memory_available_bytes()
{
    std::ifstream meminfo{"/proc/meminfo"};
    std::string key;
    std::uint64_t kib = 0;
    std::uint64_t available = 0;
    while (meminfo >> key >> kib) {
        if (key == "MemAvailable:" || key == "SwapFree:") {
            available += kib * 1024;
        }
        meminfo.ignore(64, '\n');
    }
    return available;
}

// Whether this process has `bytes` of its address space free in one piece; reserving them
// commits no memory, and no span holds nothing at all.
inline bool address_space_holds(std::size_t bytes)
{
    if (bytes == 0) {
        return true;
    }
    constexpr int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes no descriptor, so -1
    // cppcheck-suppress constVariablePointer ; munmap takes it as void*
    void* const reserved = ::mmap(nullptr, bytes, PROT_NONE, flags, -1, 0);
    if (reserved == MAP_FAILED) {
        return false;
    }
    ::munmap(reserved, bytes);
    return true;
}

// Why a buffer of `bytes` cannot be filled here, naming the memory or the address space; empty
// where it can, with room for the test runner and the kernel's own besides.
inline std::string memory_short_of(std::size_t bytes)
{
    constexpr std::uint64_t room = std::uint64_t{64} << 20;
    const std::uint64_t available = memory_available_bytes();
    if (available != 0 && bytes > available - std::min(available, room)) {
        return "this machine has " + std::to_string(available >> 20) +
               " MiB of memory available, too little for a buffer of " +
               std::to_string(bytes >> 20) + " MiB and the rest";
    }
    if (!address_space_holds(bytes)) {
        return "this process's address space has no " + std::to_string(bytes >> 20) +
               " MiB left in one piece for the buffer (" + std::to_string(sizeof(void*) * 8) +
               "-bit)";
    }
    return "";
}

#endif
