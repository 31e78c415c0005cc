// This process's mappings as /proc/self/smaps lists them, for the tests of huge-page advice.
#ifndef IOT_LLM_SIM_TESTS_SMAPS_HPP
#define IOT_LLM_SIM_TESTS_SMAPS_HPP

#include <cstdint>
#include <string>
#include <vector>

struct smaps_mapping {
    std::string address_line;  // as smaps gives it, "start-end perms ..."
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::string vm_flags;  // the words after "VmFlags:"
};

// Every mapping smaps lists now, in its order.
std::vector<smaps_mapping> smaps_mappings();

// Whether `flags`, as VmFlags lists them, hold the word `flag` (say "hg" or "nh").
bool has_flag(const std::string& flags, const std::string& flag);

// The VmFlags of the mappings that overlap [begin, end), one entry each.
std::vector<std::string> vm_flags_over(std::uintptr_t begin, std::uintptr_t end);

// The VmFlags of the mapping that holds `address`; "(not mapped)" where none does.
std::string flags_at(std::uintptr_t address);

// The address lines of the mappings whose VmFlags hold `flag`, one a line.
std::string mappings_flagged(const std::string& flag);

#endif
