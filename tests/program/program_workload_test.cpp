// The program's workload seen from outside: its whole buffer written, and what a run killed in it
// leaves.
#include "capture.hpp"
#include "mmap_tracer.hpp"
#include "program_run.hpp"

#include <cstddef>
#include <gtest/gtest.h>

namespace {

TEST(ProgramWorkload, TouchesItsWholeBuffer)
{
    // A child's peak includes what it shared with this process before exec, and under an emulator
    // the emulator's own memory: a program that only starts must peak well below the buffer's
    // figure for the check to mean anything.
    const child_result start_only = run_program({.program = IOT_LLM_SIM_STARTUP_FLOOR});
    ASSERT_EQ(exit_code(start_only), 0);
    if (start_only.maxrss_kib >= 12'000) {
        GTEST_SKIP() << "a program that only starts peaks at " << start_only.maxrss_kib
                     << " KiB here (this runner's memory, or an emulator's), which hides the "
                        "buffer's 24,000 KiB";
    }

    const child_result r = run_program({});
    ASSERT_EQ(exit_code(r), 0);
    EXPECT_GE(r.maxrss_kib, 24'000) << "the buffer's 24,000 KiB were not all written";
}

struct traced_run {
    trace_outcome outcome = trace_outcome::never_asked;
    std::string written;  // what the program had written to its standard output by then
};

// Runs the program under ptrace until it asks the kernel for at least `bytes` of memory, and kills
// it there.
traced_run kill_program_at_mmap(std::size_t bytes)
{
    program_run traced{.traced = true};
    running_child child = start_program(traced);
    traced_run run;
    run.outcome = kill_at_mmap(child, bytes);
    run.written = finish_child(child).out;
    return run;
}

TEST(ProgramKilledInItsWorkload, LeavesEveryLineItHadWritten)
{
#ifdef IOT_LLM_SIM_SANITIZED
    GTEST_SKIP() << "a sanitized program makes its own large mappings before main";
#endif
    const traced_run run = kill_program_at_mmap(24'576'000);
    if (run.outcome == trace_outcome::tracing_refused) {
        GTEST_SKIP() << "ptrace(PTRACE_TRACEME) was refused: this test runner is traced itself";
    }
    if (run.outcome == trace_outcome::tracing_unsupported) {
        GTEST_SKIP() << "ptrace is not supported here (qemu-user does not implement it)";
    }
    ASSERT_EQ(run.outcome, trace_outcome::killed_there) << "the program never asked for its buffer";
    EXPECT_EQ(run.written, opening);
}

}  // namespace
