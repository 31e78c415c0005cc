// The program's failures: a refused buffer, and output that takes no line; each exits 1 and stays
// off standard error.
#include "capture.hpp"
#include "case_name.hpp"
#include "environment.hpp"
#include "program_run.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>

namespace {

struct failure_case {
    const char* name = "";
    program_run run{};
    std::optional<std::string> report{};  // none where the output cannot be read back

    friend void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }
};

class ProgramFailure : public testing::TestWithParam<failure_case> {};

TEST_P(ProgramFailure, ExitsOneAndStaysOffStandardError)
{
    const failure_case& c = GetParam();
#ifdef IOT_LLM_SIM_SANITIZED
    if (c.run.address_space != 0) {
        GTEST_SKIP() << "a sanitized program maps terabytes of shadow memory before main";
    }
#endif
    if (c.run.address_space != 0 && !address_space_limit_holds()) {
        GTEST_SKIP() << ignored_limit;
    }
    const child_result r = run_program(c.run);
    if (c.report) {
        EXPECT_EQ(r.out, *c.report);
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(exit_code(r), 1) << "status " << r.status;
}

// 16 MiB of address space runs the static binary but cannot hold its buffer.
constexpr unsigned long too_little_address_space = 16UL << 20;

INSTANTIATE_TEST_SUITE_P(
    Causes, ProgramFailure,
    testing::Values(
        failure_case{.name = "RefusedBuffer",
                     .run = {.out = to_pipe, .address_space = too_little_address_space},
                     .report = refused_report},
        failure_case{.name = "RefusedBufferOnTerminal",
                     .run = {.out = to_terminal, .address_space = too_little_address_space},
                     .report = refused_report},
        failure_case{.name = "FullDevice", .run = {.out = {.target = out_target::dev_full}}},
        failure_case{.name = "ClosedStdout", .run = {.out = {.target = out_target::closed}}},
        // stdio takes a full non-blocking pipe's EAGAIN as any error: the line is lost.
        failure_case{.name = "StalledNonBlockingPipe",
                     .run = {.out = {.target = out_target::stalled_pipe}},
                     .report = ""}),
    case_name{});

}  // namespace
