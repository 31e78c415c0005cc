#include "environment.hpp"

#include "capture.hpp"
#include "smaps.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <vector>

namespace {

// The start addresses of the mappings that `path`, a maps or smaps file, lists.
std::set<std::string> mapping_starts(const char* path)
{
    std::set<std::string> starts;
    std::ifstream listing{path};
    std::string line;
    while (std::getline(listing, line)) {
        const std::string first = line.substr(0, line.find(' '));
        // Address lines start "start-end"; smaps' field lines start "Name:".
        if (first.find('-') != std::string::npos && first.find(':') == std::string::npos) {
            starts.insert(first.substr(0, first.find('-')));
        }
    }
    return starts;
}

}  // namespace

bool address_space_limit_holds()
{
    const child_result r = run_in_child({.target = out_target::pipe}, [] {
        limit_address_space_growth(8UL << 20);
        // A request that the limit must refuse; volatile, so that the optimizer cannot take it for
        // granted.
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        void* volatile memory = std::malloc(64UL << 20);
        const bool granted = memory != nullptr;
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): its release
        std::free(memory);
        return granted ? 1 : 0;
    });
    return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
}

bool smaps_shows_this_process_advice()
{
    // smaps first: a mapping made between the two reads is then only in maps, which is harmless.
    const std::set<std::string> in_smaps = mapping_starts("/proc/self/smaps");
    const std::set<std::string> in_maps = mapping_starts("/proc/self/maps");
    if (in_smaps.empty() || !std::ranges::includes(in_maps, in_smaps)) {
        return false;
    }
    constexpr std::size_t bytes = std::size_t{4} << 20;
    void* mapping =
        // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes no descriptor: -1
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return false;
    }
    const bool advised =
        ::madvise(mapping, bytes, MADV_HUGEPAGE) == 0 &&
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): compared with smaps' ranges
        has_flag(flags_at(reinterpret_cast<std::uintptr_t>(mapping)), "hg");
    ::munmap(mapping, bytes);
    return advised;
}

bool allocator_gives_advice()
{
    const child_result r = run_in_child({.target = out_target::pipe}, [] {
        // The caller's own advised buffers come along into the child: only new advice counts.
        const std::string before = mappings_flagged("hg");
        // A block of its own mapping carries the advice while it lives, the heap after it is freed.
        bool advised = false;
        for (const std::size_t bytes : {std::size_t{24'576'000}, std::size_t{12'288'000}}) {
            const std::vector<unsigned char> block(bytes, 1);
            asm volatile("" : : "r"(block.data()) : "memory");  // the block must be made
            advised = advised || mappings_flagged("hg") != before;
        }
        return advised || mappings_flagged("hg") != before ? 1 : 0;
    });
    return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1;
}
