// The program's report and exit status wherever its output goes, whatever its arguments and
// environment.
#include "capture.hpp"
#include "case_name.hpp"
#include "program_run.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/auxv.h>
#include <vector>

namespace {

struct report_case {
    const char* name;
    program_run run;

    friend void PrintTo(const report_case& c, std::ostream* os) { *os << c.name; }
};

class ProgramReport : public testing::TestWithParam<report_case> {};

TEST_P(ProgramReport, IsTheFiveLinesWithStatusZero)
{
    const child_result r = run_program(GetParam().run);
    EXPECT_EQ(r.out, full_report);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(exit_code(r), 0) << "status " << r.status;
}

const std::vector<std::string> stray_args{"--help", "-v", "", "24", "/dev/null"};
const std::vector<std::string> odd_env{"LC_ALL=de_DE.UTF-8", "POSIXLY_CORRECT=1", "TERM=dumb"};

INSTANTIATE_TEST_SUITE_P(
    Outputs, ProgramReport,
    testing::Values(report_case{"Pipe", {.out = to_pipe}},
                    report_case{"PipeWithArguments", {.out = to_pipe, .args = stray_args}},
                    report_case{"PipeWithEnvironment", {.out = to_pipe, .env = odd_env}},
                    report_case{"PipeWithoutHugePages", {.out = to_pipe, .huge_pages = false}},
                    report_case{"File", {.out = to_file}},
                    report_case{"FileWithArguments",
                                {.out = to_file, .args = stray_args, .env = odd_env}},
                    report_case{"Terminal", {.out = to_terminal}},
                    report_case{"TerminalWithArguments",
                                {.out = to_terminal, .args = stray_args, .env = odd_env}}),
    case_name{});

#if defined(__aarch64__) && defined(HWCAP2_MTE)
// Under arm64 memory tagging each heap access must match its block's tag: the program's advice
// over its block and the fill of every byte must not trip it.
TEST(ProgramUnderMemoryTagging, IsTheFiveLinesWithStatusZero)
{
    if ((::getauxval(AT_HWCAP2) & HWCAP2_MTE) == 0) {
        GTEST_SKIP() << "the processor has no MTE, so memory is not tagged here";
    }
    const std::vector<std::string> tagged{"GLIBC_TUNABLES=glibc.mem.tagging=1"};
    const child_result start_only =
        run_program({.out = to_pipe, .env = tagged, .program = IOT_LLM_SIM_STARTUP_FLOOR});
    if (exit_code(start_only) != 0) {
        GTEST_SKIP() << "a tagged program that does nothing dies here too (status "
                     << start_only.status << "): the emulator's MTE, not the program's";
    }
    const child_result r = run_program({.out = to_pipe, .env = tagged});
    EXPECT_EQ(r.out, full_report);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(exit_code(r), 0) << "status " << r.status;
}
#endif

}  // namespace
