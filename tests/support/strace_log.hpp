// The memory calls in a log that strace wrote, for the tests of the program's page placement.
#ifndef IOT_LLM_SIM_TESTS_STRACE_LOG_HPP
#define IOT_LLM_SIM_TESTS_STRACE_LOG_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One call, as strace printed its arguments and result.
struct memory_call {
    std::string name;  // mmap (mmap2 too), munmap or madvise
    std::uintptr_t address = 0;
    std::size_t length = 0;
    std::string advice;  // madvise's
    std::uintptr_t result = 0;
};

// The mmap, mmap2, munmap and madvise calls of `log`, in its order; other lines are skipped.
std::vector<memory_call> memory_calls(const std::string& log);

#endif
