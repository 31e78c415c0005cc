// The program run under strace: the calls it makes, as strace logs them, and the faults strace
// injects into them.
#ifndef IOT_LLM_SIM_TESTS_TRACED_PROGRAM_HPP
#define IOT_LLM_SIM_TESTS_TRACED_PROGRAM_HPP

#include "capture.hpp"
#include "program_run.hpp"

#include <string>
#include <vector>

inline constexpr const char* no_strace = "strace not found: install the Debian package strace";

// strace injects the write faults and watches the advice; configuring found it or left it empty.
bool have_strace();

// A run of the program under strace with `options`.
program_run under_strace(const std::vector<std::string>& options);

// What strace saw the program ask of the system calls in `calls`, and what it wrote, in one
// traced run.
struct traced_calls {
    child_result run;
    std::string log;
};

// `program` run under strace, which logs its calls in `calls` (a strace trace= expression).
traced_calls trace_calls(const std::string& program, const std::string& calls = "madvise");

// Whether strace sees a program's own madvise calls, and only them. Under qemu-user strace
// watches the emulator, which drops the program's calls or mixes its own advice in.
bool strace_sees_only_the_programs_advice();

inline constexpr const char* advice_unseen =
    "strace here does not see a program's own madvise calls alone (under qemu-user it sees the "
    "emulator's)";

#endif
