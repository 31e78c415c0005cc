// The built executable, end to end: its report, exit status and silence on standard error
// wherever its output goes, and what the binary itself is.
#include "capture.hpp"
#include "case_name.hpp"

#include <array>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef IOT_LLM_SIM_PROGRAM
#error "IOT_LLM_SIM_PROGRAM must name the executable under test"
#endif

namespace {

const std::string opening = "IoT LLM Simulation Starting...\n"
                            "System: 16GB RAM, x86_64 architecture\n"
                            "Starting LLM inference simulation for 24000 tokens...\n";
const std::string full_report = opening +
                                "LLM inference completed for 24000 tokens using 24576000 bytes\n"
                                "IoT LLM Simulation Completed Successfully!\n";
const std::string refused_report = opening + "Memory allocation failed!\n";

struct program_run {
    out_target target = out_target::pipe;
    std::vector<std::string> args;
    std::vector<std::string> env;
    unsigned long address_space = 0;  // absolute RLIMIT_AS for the program; 0 leaves it alone
    bool huge_pages = true;           // false turns transparent huge pages off for the program
};

// In a forked child: becomes the program, set up as `run` says. Returns only if exec failed.
int exec_program(program_run& run)
{
    if (run.address_space != 0) {
        const rlimit limit{run.address_space, run.address_space};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    if (!run.huge_pages) {
        ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    }
    std::string program = IOT_LLM_SIM_PROGRAM;
    std::vector<char*> argv{program.data()};
    for (std::string& a : run.args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : run.env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    return 127;
}

child_result run_program(program_run run)
{
    return run_in_child(run.target, [&run] { return exec_program(run); });
}

int exit_code(const child_result& r)
{
    return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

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
    testing::Values(report_case{"Pipe", {out_target::pipe, {}, {}}},
                    report_case{"PipeWithArguments", {out_target::pipe, stray_args, {}}},
                    report_case{"PipeWithEnvironment", {out_target::pipe, {}, odd_env}},
                    report_case{"PipeWithoutHugePages", {out_target::pipe, {}, {}, 0, false}},
                    report_case{"File", {out_target::file, {}, {}}},
                    report_case{"FileWithArguments", {out_target::file, stray_args, odd_env}},
                    report_case{"Terminal", {out_target::terminal, {}, {}}},
                    report_case{"TerminalWithArguments",
                                {out_target::terminal, stray_args, odd_env}}),
    case_name{});

struct failure_case {
    const char* name;
    program_run run;
    std::string report;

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
    const child_result r = run_program(c.run);
    EXPECT_EQ(r.out, c.report);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(exit_code(r), 1) << "status " << r.status;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ProgramFailure,
    testing::Values(
        // 16 MiB of address space runs the static binary but cannot hold its buffer.
        failure_case{"RefusedBuffer", {out_target::pipe, {}, {}, 16UL << 20}, refused_report},
        failure_case{
            "RefusedBufferOnTerminal", {out_target::terminal, {}, {}, 16UL << 20}, refused_report},
        failure_case{"FullDevice", {out_target::dev_full, {}, {}}, ""},
        failure_case{"ClosedStdout", {out_target::closed, {}, {}}, ""}),
    case_name{});

TEST(ProgramWorkload, TouchesItsWholeBuffer)
{
    // The child's peak includes what it shared with this process before exec, so this process
    // must be well below the figure for the check to mean anything.
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    ASSERT_LT(self.ru_maxrss, 12'000) << "test runner too large to measure the program";

    const child_result r = run_program({});
    ASSERT_EQ(exit_code(r), 0);
    EXPECT_GE(r.maxrss_kib, 24'000) << "the buffer's 24,000 KiB were not all written";
}

// Runs the program under ptrace until it asks the kernel for at least `bytes` of memory, kills it
// there, and returns what it had written to its standard output by then. `reached` tells whether
// the request came at all.
std::string output_when_killed_at_mmap(std::size_t bytes, bool& reached)
{
    std::array<int, 2> out{};
    if (::pipe2(out.data(), O_CLOEXEC) != 0) {
        return "";
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return "";
    }
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        program_run run;
        std::_Exit(exec_program(run));
    }
    ::close(out[1]);

    reached = false;
    int status = 0;
    ::waitpid(pid, &status, 0);  // stopped at exec
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD);
    while (WIFSTOPPED(status)) {
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            user_regs_struct regs{};
            ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
            if (regs.orig_rax == SYS_mmap && regs.rsi >= bytes) {
                reached = true;
                break;
            }
        }
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
        ::waitpid(pid, &status, 0);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    std::string written = read_all(out[0]);
    ::close(out[0]);
    return written;
}

TEST(ProgramKilledInItsWorkload, LeavesEveryLineItHadWritten)
{
#ifdef IOT_LLM_SIM_SANITIZED
    GTEST_SKIP() << "a sanitized program makes its own large mappings before main";
#endif
    bool reached = false;
    const std::string written = output_when_killed_at_mmap(24'576'000, reached);
    ASSERT_TRUE(reached) << "the program never asked for its buffer";
    EXPECT_EQ(written, opening);
}

}  // namespace
