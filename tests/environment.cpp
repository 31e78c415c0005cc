#include "environment.hpp"

#include "capture.hpp"

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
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

bool smaps_shows_this_process()
{
    // smaps first: a mapping made between the two reads is then only in maps, which is harmless.
    const std::set<std::string> in_smaps = mapping_starts("/proc/self/smaps");
    const std::set<std::string> in_maps = mapping_starts("/proc/self/maps");
    if (in_smaps.empty()) {
        return false;
    }
    for (const std::string& start : in_smaps) {
        if (!in_maps.contains(start)) {
            return false;
        }
    }
    return true;
}
