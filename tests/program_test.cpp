// The built executable, end to end: its report, exit status and silence on standard error
// wherever its output goes, and what the binary itself is.
#include "capture.hpp"
#include "case_name.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef IOT_LLM_SIM_PROGRAM
#error "IOT_LLM_SIM_PROGRAM must name the executable under test"
#endif

namespace {

// The report's lines, one string each, so that a test can cut it short.
const std::vector<std::string> report_lines{
    "IoT LLM Simulation Starting...\n", "System: 16GB RAM, x86_64 architecture\n",
    "Starting LLM inference simulation for 24000 tokens...\n",
    "LLM inference completed for 24000 tokens using 24576000 bytes\n",
    "IoT LLM Simulation Completed Successfully!\n"};

std::string first_lines(std::size_t n)
{
    std::string lines;
    for (std::size_t i = 0; i < n; ++i) {
        lines += report_lines.at(i);
    }
    return lines;
}

const std::string opening = first_lines(3);
const std::string full_report = first_lines(report_lines.size());
const std::string refused_report = opening + "Memory allocation failed!\n";

struct program_run {
    out_target target = out_target::pipe;
    std::vector<std::string> args;
    std::vector<std::string> env;
    unsigned long address_space = 0;  // absolute RLIMIT_AS for the program; 0 leaves it alone
    bool huge_pages = true;           // false turns transparent huge pages off for the program
    std::string program = IOT_LLM_SIM_PROGRAM;
    std::vector<std::string> wrapper{};  // a command, by full path, that runs the program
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
    std::vector<char*> argv;
    for (std::string& w : run.wrapper) {
        argv.push_back(w.data());
    }
    argv.push_back(run.program.data());
    for (std::string& a : run.args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : run.env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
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
    std::optional<std::string> report;  // none where the output cannot be read back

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
    if (c.report) {
        EXPECT_EQ(r.out, *c.report);
    }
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
        failure_case{"FullDevice", {out_target::dev_full, {}, {}}, std::nullopt},
        failure_case{"ClosedStdout", {out_target::closed, {}, {}}, std::nullopt}),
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

enum class trace_outcome { killed_there, never_asked, tracing_refused };

struct traced_run {
    trace_outcome outcome = trace_outcome::never_asked;
    std::string written;  // what the program had written to its standard output by then
};

// Runs the program under ptrace until it asks the kernel for at least `bytes` of memory, and kills
// it there.
traced_run kill_at_mmap(std::size_t bytes)
{
    constexpr int refused_status = 125;
    traced_run run;
    std::array<int, 2> out{};
    if (::pipe2(out.data(), O_CLOEXEC) != 0) {
        return run;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return run;
    }
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        // Refused where this runner is traced itself, under strace -f say.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            std::_Exit(refused_status);
        }
        program_run program;
        std::_Exit(exec_program(program));
    }
    ::close(out[1]);

    int status = 0;
    ::waitpid(pid, &status, 0);  // stopped at exec, or gone at once
    if (WIFEXITED(status) && WEXITSTATUS(status) == refused_status) {
        run.outcome = trace_outcome::tracing_refused;
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD);
    while (WIFSTOPPED(status)) {
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            user_regs_struct regs{};
            ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
            if (regs.orig_rax == SYS_mmap && regs.rsi >= bytes) {
                run.outcome = trace_outcome::killed_there;
                ::kill(pid, SIGKILL);  // still stopped, so not yet reaped
                ::waitpid(pid, &status, 0);
                break;
            }
        }
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
        ::waitpid(pid, &status, 0);
    }
    run.written = read_all(out[0]);
    ::close(out[0]);
    return run;
}

TEST(ProgramKilledInItsWorkload, LeavesEveryLineItHadWritten)
{
#ifdef IOT_LLM_SIM_SANITIZED
    GTEST_SKIP() << "a sanitized program makes its own large mappings before main";
#endif
    const traced_run run = kill_at_mmap(24'576'000);
    if (run.outcome == trace_outcome::tracing_refused) {
        GTEST_SKIP() << "ptrace(PTRACE_TRACEME) was refused: this test runner is traced itself";
    }
    ASSERT_EQ(run.outcome, trace_outcome::killed_there) << "the program never asked for its buffer";
    EXPECT_EQ(run.written, opening);
}

constexpr const char* no_strace = "strace not found: install the Debian package strace";

// strace injects the write faults and watches the advice; configuring found it or left it empty.
bool have_strace()
{
    return !std::string{IOT_LLM_SIM_STRACE}.empty();
}

// A run of the program under strace with `options`.
program_run under_strace(std::vector<std::string> options)
{
    program_run run;
    run.wrapper = {IOT_LLM_SIM_STRACE};
    run.wrapper.insert(run.wrapper.end(), options.begin(), options.end());
    // LeakSanitizer cannot work under ptrace; the program ignores its environment otherwise.
    run.env = {"ASAN_OPTIONS=detect_leaks=0"};
    return run;
}

// A write that fails at the kernel, injected by strace into the program's `nth` write call.
struct write_fault {
    const char* error;
    int nth;
    bool recoverable;  // EAGAIN and EINTR are waited out or retried; the rest end the report

    std::string name() const { return std::string{error} + "AtWrite" + std::to_string(nth); }
    friend void PrintTo(const write_fault& f, std::ostream* os) { *os << f.name(); }
};

std::vector<write_fault> write_faults()
{
    std::vector<write_fault> faults;
    for (int nth = 1; nth <= static_cast<int>(report_lines.size()); ++nth) {
        for (const char* error : {"EIO", "ENOSPC", "EPIPE"}) {
            faults.push_back({error, nth, false});
        }
        for (const char* error : {"EAGAIN", "EINTR"}) {
            faults.push_back({error, nth, true});
        }
    }
    return faults;
}

class ProgramWriteFault : public testing::TestWithParam<write_fault> {};

TEST_P(ProgramWriteFault, LeavesAWholePrefixOfTheReport)
{
    if (!have_strace()) {
        FAIL() << no_strace;
    }
    const write_fault& f = GetParam();
    program_run run = under_strace(
        {"-o", "/dev/null", "-e",
         "inject=write:error=" + std::string{f.error} + ":when=" + std::to_string(f.nth)});
    const child_result r = run_program(run);
    if (f.recoverable) {
        EXPECT_EQ(r.out, full_report);
        EXPECT_EQ(exit_code(r), 0) << "status " << r.status;
    } else {
        EXPECT_EQ(r.out, first_lines(static_cast<std::size_t>(f.nth) - 1));
        EXPECT_EQ(exit_code(r), 1) << "status " << r.status;
    }
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Injected, ProgramWriteFault, testing::ValuesIn(write_faults()),
                         [](const testing::TestParamInfo<write_fault>& row) {
                             return row.param.name();
                         });

// What strace saw the program ask of madvise, and what it wrote, in one traced run.
struct advised_run {
    child_result run;
    std::string madvise_calls;
};

advised_run trace_madvise(const std::string& program)
{
    advised_run traced;
    std::string log_name = "/tmp/iot_llm_sim_madvise_XXXXXX";
    const int log = ::mkstemp(log_name.data());
    if (log < 0) {
        return traced;
    }
    program_run run = under_strace({"-o", log_name, "-e", "trace=madvise"});
    run.program = program;
    traced.run = run_program(run);
    traced.madvise_calls = read_all(log);
    ::close(log);
    ::unlink(log_name.c_str());
    return traced;
}

struct advice_case {
    const char* name;
    const char* program;
    bool advises;

    friend void PrintTo(const advice_case& c, std::ostream* os) { *os << c.name; }
};

class ProgramHugePageSwitch : public testing::TestWithParam<advice_case> {};

// -DIOT_LLM_SIM_HUGE_PAGES=OFF builds a program that gives no huge-page advice and reports the
// same.
TEST_P(ProgramHugePageSwitch, DecidesTheAdviceAndNothingElse)
{
    if (!have_strace()) {
        FAIL() << no_strace;
    }
    const advice_case& c = GetParam();
#ifdef IOT_LLM_SIM_SANITIZED
    if (c.advises) {
        GTEST_SKIP() << "the sanitizers' allocator hands out no block of glibc's to advise";
    }
#endif
    const advised_run traced = trace_madvise(c.program);
    EXPECT_EQ(traced.run.out, full_report);
    EXPECT_EQ(exit_code(traced.run), 0) << "status " << traced.run.status;
    EXPECT_EQ(traced.madvise_calls.find("MADV_HUGEPAGE") != std::string::npos, c.advises)
        << "madvise calls:\n"
        << traced.madvise_calls;
}

INSTANTIATE_TEST_SUITE_P(
    Builds, ProgramHugePageSwitch,
    testing::Values(advice_case{"ThisBuild", IOT_LLM_SIM_PROGRAM, IOT_LLM_SIM_HUGE_PAGES != 0},
                    advice_case{"SwitchedOff", IOT_LLM_SIM_SMALL_PAGES_PROGRAM, false}),
    case_name{});

// A reader that comes late to a full non-blocking pipe gets the whole report all the same.
TEST(ProgramSlowReader, OnAFullNonBlockingPipeGetsTheWholeReport)
{
    std::array<int, 2> pipe_fds{};
    ASSERT_EQ(::pipe2(pipe_fds.data(), O_CLOEXEC), 0);
    const int reader = pipe_fds[0];
    const int writer = pipe_fds[1];
    ::fcntl(writer, F_SETPIPE_SZ, 4096);
    ASSERT_EQ(::fcntl(writer, F_SETFL, O_NONBLOCK), 0);
    std::string filler;
    for (;;) {
        const char byte = '.';
        if (::write(writer, &byte, 1) != 1) {
            ASSERT_EQ(errno, EAGAIN);
            break;
        }
        filler += byte;
    }

    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(writer, STDOUT_FILENO);
        program_run run;
        std::_Exit(exec_program(run));
    }
    ::close(writer);
    ::usleep(50'000);  // the program meets a full pipe and must wait for it
    const std::string received = read_all(reader);
    ::close(reader);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(received, filler + full_report);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The least address-space limit, to a page, under which `program` writes the whole report.
unsigned long least_address_space(const std::string& program)
{
    unsigned long fails = 0;
    unsigned long completes = 256UL << 20;
    while (completes - fails > 4096) {
        const unsigned long limit = (fails + completes) / 2 / 4096 * 4096;
        program_run run;
        run.program = program;
        run.address_space = limit;
        const child_result r = run_program(run);
        (exit_code(r) == 0 && r.out == full_report ? completes : fails) = limit;
    }
    return completes;
}

long file_size(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The buffer costs its own size: wherever the straightforward program's exactly sized buffer
// fits under a limit, the program completes too, its larger binary aside.
TEST(ProgramAddressSpace, CompletesWhereTheStraightforwardProgramDoes)
{
#ifdef IOT_LLM_SIM_SANITIZED
    GTEST_SKIP() << "a sanitized program maps terabytes of shadow memory before main";
#endif
#ifndef IOT_LLM_SIM_STATIC_PROGRAM
    GTEST_SKIP() << "linked dynamically, the program also maps the C++ runtime and the C baseline "
                    "does not; the shipped program is static";
#endif
    const std::string baseline = IOT_LLM_SIM_BASELINE;
    const unsigned long baseline_needs = least_address_space(baseline);
    const unsigned long program_needs = least_address_space(IOT_LLM_SIM_PROGRAM);
    const long larger_by = file_size(IOT_LLM_SIM_PROGRAM) - file_size(baseline);
    const unsigned long allowance =
        (static_cast<unsigned long>(std::max(larger_by, 0L)) + 4095) / 4096 * 4096 + 4096;
    EXPECT_LE(program_needs, baseline_needs + allowance)
        << "the program needs " << program_needs << " bytes of address space, the straightforward "
        << "one " << baseline_needs << ", and the binary is " << larger_by << " bytes larger";
}

}  // namespace
