// What the program and a library caller's call ask of the kernel besides the work and the
// report: nothing held or waited for, and a write a line.
#include "capture.hpp"
#include "case_name.hpp"
#include "program_run.hpp"
#include "traced_program.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

struct calls_case {
    const char* name = "";
    const char* program = "";
    std::size_t writes = 0;  // the writes to descriptor 1 it makes; 0 where stdio decides

    friend void PrintTo(const calls_case& c, std::ostream* os) { *os << c.name; }
};

class ProgramSystemCalls : public testing::TestWithParam<calls_case> {};

// The program, and a library caller's call, ask the kernel for nothing beside the work and the
// report: no signal held, taken or waited for, no descriptor flag or file size changed, no wait
// for a reader, nothing of /proc opened; and the program writes each line in a write of its own.
TEST_P(ProgramSystemCalls, HoldNoSignalFlagOrLockAndWriteALineAtATime)
{
    if (!have_strace()) {
        FAIL() << no_strace;
    }
#ifdef IOT_LLM_SIM_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime installs handlers and reads /proc of its own";
#endif
    if (!emulator().empty()) {
        GTEST_SKIP() << "under qemu-user strace sees the emulator's calls, not the program's";
    }
    const calls_case& c = GetParam();
    const traced_calls traced =
        trace_calls(c.program, "/^(rt_sig.*|fcntl(64)?|ftruncate(64)?|p?poll|open(at)?|write)$");
    // strace also lists calls it has no name for (riscv_hwprobe, to Debian 13's strace).
    constexpr std::array<const char*, 5> held_or_waited{"rt_sig", "fcntl", "ftruncate", "ppoll",
                                                        "poll("};
    EXPECT_EQ(traced.run.out, full_report);
    EXPECT_EQ(exit_code(traced.run), 0) << "status " << traced.run.status;
    std::size_t writes = 0;
    std::size_t start = 0;
    for (std::size_t end = traced.log.find('\n'); end != std::string::npos;
         start = end + 1, end = traced.log.find('\n', start)) {
        const std::string line = traced.log.substr(start, end - start);
        if (line.starts_with("write(1,")) {
            ++writes;
        } else if (line.starts_with("open")) {
            EXPECT_EQ(line.find("\"/proc"), std::string::npos) << line;
        } else if (std::ranges::any_of(held_or_waited, [&line](const char* call) {
                       return line.starts_with(call);
                   })) {
            ADD_FAILURE() << line;
        }
    }
    if (c.writes != 0) {
        EXPECT_EQ(writes, c.writes) << traced.log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Callers, ProgramSystemCalls,
    testing::Values(calls_case{.name = "Program", .program = IOT_LLM_SIM_PROGRAM, .writes = 5},
                    calls_case{.name = "LibraryCaller", .program = IOT_LLM_SIM_LIBRARY_CALLER}),
    case_name{});

}  // namespace
