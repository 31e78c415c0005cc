#include "smaps.hpp"

#include <fstream>
#include <sstream>

std::vector<smaps_mapping> smaps_mappings()
{
    std::vector<smaps_mapping> mappings;
    std::ifstream smaps{"/proc/self/smaps"};
    std::string line;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream fields{line};
        if (line.rfind("VmFlags:", 0) == 0) {
            if (!mappings.empty()) {
                mappings.back().vm_flags = line.substr(8);
            }
        } else if (fields >> std::hex >> start >> dash >> end && dash == '-') {
            // An address line; field lines start with "Name:".
            mappings.push_back({.address_line = line, .start = start, .end = end, .vm_flags = {}});
        }
    }
    return mappings;
}

bool has_flag(const std::string& flags, const std::string& flag)
{
    std::istringstream words{flags};
    std::string word;
    while (words >> word) {
        if (word == flag) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> vm_flags_over(std::uintptr_t begin, std::uintptr_t end)
{
    std::vector<std::string> flags;
    for (const smaps_mapping& mapping : smaps_mappings()) {
        if (mapping.start < end && mapping.end > begin) {
            flags.push_back(mapping.vm_flags);
        }
    }
    return flags;
}

std::string flags_at(std::uintptr_t address)
{
    const std::vector<std::string> flags = vm_flags_over(address, address + 1);
    return flags.empty() ? "(not mapped)" : flags[0];
}

std::string mappings_flagged(const std::string& flag)
{
    std::string flagged;
    for (const smaps_mapping& mapping : smaps_mappings()) {
        if (has_flag(mapping.vm_flags, flag)) {
            flagged += mapping.address_line + "\n";
        }
    }
    return flagged;
}
