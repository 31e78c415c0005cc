#include "environment.hpp"

#include "capture.hpp"
#include "smaps.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>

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
        // A block the allocator must map anew, whatever its heap holds: no earlier advice can be
        // on it, as it can on a heap block, so it is advised only where the C library advises.
        constexpr std::size_t bytes = 24'576'000;
        if (mallopt(M_MMAP_THRESHOLD, 128 * 1024) != 1) {
            return 2;
        }
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): the probe
        void* volatile block = std::malloc(bytes);
        if (block == nullptr) {
            return 2;
        }
        const bool advised =
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): compared with smaps'
            has_flag(flags_at(reinterpret_cast<std::uintptr_t>(block)), "hg");
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): its release
        std::free(block);
        return advised ? 1 : 0;
    });
    return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1;
}
