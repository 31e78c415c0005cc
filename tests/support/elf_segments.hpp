// What an executable's ELF program headers say it maps, for the address-space test.
#ifndef IOT_LLM_SIM_TESTS_ELF_SEGMENTS_HPP
#define IOT_LLM_SIM_TESTS_ELF_SEGMENTS_HPP

#include <string>

// The address space that the loadable segments of `path`, an executable of this machine's ELF
// class, take once mapped, each to whole pages; 0 where it cannot be read as one.
unsigned long mapped_segment_bytes(const std::string& path);

#endif
