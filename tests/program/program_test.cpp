// The built executable, end to end: its report, exit status and silence on standard error
// wherever its output goes, and what the binary itself is.
#include "capture.hpp"
#include "case_name.hpp"
#include "elf_segments.hpp"
#include "environment.hpp"
#include "mmap_tracer.hpp"
#include "scratch_file.hpp"
#include "small_tmpfs.hpp"
#include "strace_log.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <sys/auxv.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef IOT_LLM_SIM_PROGRAM
#error "IOT_LLM_SIM_PROGRAM must name the executable under test"
#endif

#ifndef IOT_LLM_SIM_EMULATOR
#define IOT_LLM_SIM_EMULATOR
#endif

namespace {

// What runs a cross build's program here, word by word; nothing for a native build.
const std::vector<std::string> emulator{IOT_LLM_SIM_EMULATOR};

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
    child_output out{};
    std::vector<std::string> args{};
    std::vector<std::string> env{};
    unsigned long address_space = 0;  // absolute RLIMIT_AS for the program; 0 leaves it alone
    bool huge_pages = true;           // false turns transparent huge pages off for the program
    unsigned long file_size = 0;      // RLIMIT_FSIZE for the program; 0 leaves it alone
    bool sigxfsz_ignored = false;     // the program starts with SIGXFSZ ignored
    bool traced = false;              // the program stops at exec for this process to trace it
    bool fixed_layout = false;        // the program runs with address-space randomization off
    std::string program = IOT_LLM_SIM_PROGRAM;
    std::vector<std::string> wrapper{};  // a command, by full path, that runs the program
};

// The strings as execve takes them, ended by a null pointer.
std::vector<char*> exec_strings(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    // A const string's data() is const char*, which execve does not take.
    // cppcheck-suppress constParameterReference
    const auto characters = [](std::string& s) { return s.data(); };
    std::ranges::transform(strings, std::back_inserter(pointers), characters);
    pointers.push_back(nullptr);
    return pointers;
}

// The status of a run whose address-space randomization could not be turned off.
constexpr int layout_not_fixed = 125;

// In a forked child: becomes the program, set up as `run` says. Returns only if exec failed.
int exec_program(program_run& run)
{
    // A program that a test kills, or that a limit kills, leaves no core file behind.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (run.address_space != 0) {
        const rlimit limit{run.address_space, run.address_space};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    if (run.file_size != 0) {
        const rlimit limit{run.file_size, run.file_size};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (run.sigxfsz_ignored) {
        std::signal(SIGXFSZ, SIG_IGN);
    }
    if (!run.huge_pages) {
        ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    }
    if (run.fixed_layout) {
        const int persona = ::personality(0xffffffff);
        if (persona == -1 ||
            ::personality(static_cast<unsigned int>(persona) | ADDR_NO_RANDOMIZE) == -1) {
            return layout_not_fixed;
        }
    }
    if (run.traced) {
        if (const int refused = request_tracing(); refused != 0) {
            return refused;
        }
    }
    std::vector<std::string> command = run.wrapper;
    command.insert(command.end(), emulator.begin(), emulator.end());
    command.push_back(run.program);
    command.insert(command.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv = exec_strings(command);
    std::vector<char*> envp = exec_strings(run.env);
    ::execve(argv[0], argv.data(), envp.data());
    return 127;
}

// The one way these tests start the program: forked, set up as `run` says, not yet waited for.
running_child start_program(program_run& run)
{
    return start_child(run.out, [&run] { return exec_program(run); });
}

child_result run_program(program_run run)
{
    running_child child = start_program(run);
    return finish_child(child);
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

const child_output to_pipe{.target = out_target::pipe};
const child_output to_file{.target = out_target::file};
const child_output to_terminal{.target = out_target::terminal};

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

struct failure_case {
    const char* name = "";
    program_run run{};
    std::optional<std::string> report{};  // none where the output cannot be read back

    friend void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }
};

class ProgramFailure : public testing::TestWithParam<failure_case> {};

constexpr const char* ignored_limit =
    "a lowered RLIMIT_AS does not refuse allocations here (qemu-user ignores it)";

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

// Makes `path` hold `text`.
bool write_file(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

// Equal byte for byte; where not, says where they part and shows the bytes around that.
testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected)
{
    const auto parted = std::ranges::mismatch(actual, expected).in1;
    if (actual.size() == expected.size() && parted == actual.end()) {
        return testing::AssertionSuccess();
    }
    const auto at = static_cast<std::size_t>(parted - actual.begin());
    const std::size_t from = at < 40 ? 0 : at - 40;
    return testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size() << " were expected, parting at "
           << at << "\n  got:      " << testing::PrintToString(actual.substr(from, 100))
           << "\n  expected: " << testing::PrintToString(expected.substr(from, 100));
}

// Where the output stops taking the report: a full file system, a file size limit with SIGXFSZ
// at its default or ignored, a reader gone. The kernel and stdio decide how much gets out, a
// prefix of the report; then the program fails, or its signal ends it as it ends any program.
enum class output_end : std::uint8_t {
    full_file_system,
    size_limit,
    size_limit_ignored,
    gone_reader
};

struct output_end_case {
    const char* name = "";
    output_end end = output_end::full_file_system;
    std::size_t fits = 0;  // bytes of the report that the file can still take
    int signal = 0;        // the signal that ends the run; 0 where it exits with status 1

    friend void PrintTo(const output_end_case& c, std::ostream* os) { *os << c.name; }
};

class ProgramAtTheEndOfItsOutput : public testing::TestWithParam<output_end_case> {};

TEST_P(ProgramAtTheEndOfItsOutput, KeepsAPrefixAndEndsAsTheStraightforwardProgram)
{
    const output_end_case& c = GetParam();
    program_run run{.out = to_file};
    std::optional<small_tmpfs> fs;
    std::string before;
    std::string path;
    if (c.end == output_end::full_file_system) {
        fs.emplace();
        if (!fs->mounted()) {
            GTEST_SKIP() << "no small file system to fill: " << fs->why_not();
        }
        // What another program wrote there first, appended to as `>>` does.
        before.assign(fs->room() - c.fits, '.');
        path = fs->path("report");
        ASSERT_TRUE(write_file(path, before)) << path << ": " << std::strerror(errno);
        run.out.path = path.c_str();
    } else if (c.end == output_end::gone_reader) {
        run.out = {.target = out_target::gone_reader};
    } else {
        run.file_size = c.fits;
        run.sigxfsz_ignored = c.end == output_end::size_limit_ignored;
    }
    const std::string prefix = before + full_report.substr(0, c.fits);
    const child_result r = run_program(run);
    EXPECT_TRUE(same_bytes(r.out, prefix));
    EXPECT_EQ(r.err, "");
    if (c.signal == 0) {
        EXPECT_EQ(exit_code(r), 1) << "status " << r.status;
        return;
    }
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == c.signal) << "status " << r.status;
    run.program = IOT_LLM_SIM_BASELINE;
    const child_result baseline = run_program(run);
    EXPECT_EQ(r.status, baseline.status) << "the straightforward program's status";
    EXPECT_TRUE(same_bytes(baseline.out, prefix)) << "the straightforward program's output";
}

// The report's lines are 31, 38, 54, 62 and 43 bytes long.
INSTANTIATE_TEST_SUITE_P(
    Ends, ProgramAtTheEndOfItsOutput,
    testing::Values(output_end_case{.name = "FullFileSystemCutsTheFirstLine", .fits = 25},
                    output_end_case{.name = "FullFileSystemCutsTheRoutinesLine", .fits = 89},
                    output_end_case{.name = "FullFileSystemAtALineEnd", .fits = 31},
                    output_end_case{.name = "SizeLimitOf100Bytes",
                                    .end = output_end::size_limit,
                                    .fits = 100,
                                    .signal = SIGXFSZ},
                    output_end_case{.name = "SizeLimitAtALineEnd",
                                    .end = output_end::size_limit,
                                    .fits = 31,
                                    .signal = SIGXFSZ},
                    output_end_case{.name = "SizeLimitOf100BytesSignalIgnored",
                                    .end = output_end::size_limit_ignored,
                                    .fits = 100},
                    output_end_case{
                        .name = "GoneReader", .end = output_end::gone_reader, .signal = SIGPIPE}),
    case_name{});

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

constexpr const char* no_strace = "strace not found: install the Debian package strace";

// strace injects the write faults and watches the advice; configuring found it or left it empty.
bool have_strace()
{
    return !std::string{IOT_LLM_SIM_STRACE}.empty();
}

// glibc 2.43 on arm64 advises huge pages over the allocator's own large blocks; with that off,
// what advice and what address space a run takes are the program's alone.
constexpr const char* no_allocator_advice = "GLIBC_TUNABLES=glibc.malloc.hugetlb=0";

// A run of the program under strace with `options`.
program_run under_strace(std::vector<std::string> options)
{
    program_run run;
    run.wrapper = {IOT_LLM_SIM_STRACE};
    run.wrapper.insert(run.wrapper.end(), options.begin(), options.end());
    // LeakSanitizer cannot work under ptrace; the program ignores its environment otherwise.
    run.env = {"ASAN_OPTIONS=detect_leaks=0", no_allocator_advice};
    return run;
}

// What strace saw the program ask of the system calls in `calls`, and what it wrote, in one
// traced run.
struct traced_calls {
    child_result run;
    std::string log;
};

traced_calls trace_calls(const std::string& program, const std::string& calls = "madvise",
                         const std::vector<std::string>& runner = {})
{
    traced_calls traced;
    std::string log_name = "/tmp/iot_llm_sim_madvise_XXXXXX";
    const int log = ::mkstemp(log_name.data());
    if (log < 0) {
        return traced;
    }
    program_run run = under_strace({"-o", log_name, "-e", "trace=" + calls});
    run.wrapper.insert(run.wrapper.end(), runner.begin(), runner.end());
    run.program = program;
    traced.run = run_program(run);
    traced.log = read_all(log);
    ::close(log);
    ::unlink(log_name.c_str());
    return traced;
}

// Whether strace sees a program's own madvise calls, and only them: the probe advises one mapping
// of 3 MiB. Under qemu-user strace watches the emulator, which drops the program's calls or mixes
// its own advice in.
bool strace_sees_only_the_programs_advice()
{
    const traced_calls probe = trace_calls(IOT_LLM_SIM_ADVICE_PROBE);
    const std::string& calls = probe.log;
    const std::size_t first = calls.find("MADV_HUGEPAGE");
    return exit_code(probe.run) == 0 && first != std::string::npos &&
           calls.find("MADV_HUGEPAGE", first + 1) == std::string::npos &&
           calls.find(", 3145728, MADV_HUGEPAGE") != std::string::npos;
}

constexpr const char* advice_unseen = "strace here does not see a program's own madvise calls "
                                      "alone (under qemu-user it sees the emulator's)";

// The buffer that the program asks for.
constexpr std::size_t buffer_bytes = 24'576'000;

// The machine's page size.
std::size_t page_bytes()
{
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// What the kernel says a transparent huge page is here; 0 where it has none.
std::size_t kernel_huge_page_bytes()
{
    const int fd =
        ::open("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const std::string size = read_all(fd);
    ::close(fd);
    return static_cast<std::size_t>(std::strtoull(size.c_str(), nullptr, 10));
}

constexpr const char* no_huge_pages = "this kernel has no transparent huge pages";

// A call that fails at the kernel, injected by strace into the program's `nth` call of it; 0 for
// every call of it.
struct call_fault {
    const char* call = "write";
    const char* error = "";
    int nth = 0;

    std::string name() const
    {
        std::string named{call};
        named[0] = static_cast<char>(named[0] - 'a' + 'A');
        return std::string{error} + "At" + named + (nth == 0 ? "" : std::to_string(nth));
    }
    friend void PrintTo(const call_fault& f, std::ostream* os) { *os << f.name(); }
};

// Each write error at each line, EAGAIN and EINTR among them, which stdio takes as any other; and
// a device that reports a lost line only at its close.
std::vector<call_fault> call_faults()
{
    constexpr std::array<const char*, 5> errors{"EIO", "ENOSPC", "EPIPE", "EAGAIN", "EINTR"};
    std::vector<call_fault> faults;
    for (int nth = 1; nth <= static_cast<int>(report_lines.size()); ++nth) {
        std::ranges::transform(errors, std::back_inserter(faults), [nth](const char* error) {
            return call_fault{.error = error, .nth = nth};
        });
    }
    faults.push_back({.call = "close", .error = "EIO"});
    return faults;
}

class ProgramCallFault : public testing::TestWithParam<call_fault> {};

TEST_P(ProgramCallFault, LeavesAWholePrefixOfTheReportAndFails)
{
    if (!have_strace()) {
        FAIL() << no_strace;
    }
    const call_fault& f = GetParam();
    if (std::string{f.call} == "close") {
#ifndef IOT_LLM_SIM_STATIC_PROGRAM
        GTEST_SKIP() << "linked dynamically, the loader's own closes would fail first";
#endif
        if (!emulator.empty()) {
            GTEST_SKIP() << "under qemu-user the emulator's own closes would fail first";
        }
    }
    const std::string when = f.nth == 0 ? "1+" : std::to_string(f.nth);
    program_run run =
        under_strace({"-o", "/dev/null", "-e",
                      "inject=" + std::string{f.call} + ":error=" + f.error + ":when=" + when});
    const child_result r = run_program(run);
    const std::size_t lines =
        f.nth == 0 ? report_lines.size() : static_cast<std::size_t>(f.nth) - 1;
    EXPECT_EQ(r.out, first_lines(lines));
    EXPECT_EQ(exit_code(r), 1) << "status " << r.status;
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Injected, ProgramCallFault, testing::ValuesIn(call_faults()),
                         [](const testing::TestParamInfo<call_fault>& row) {
                             return row.param.name();
                         });

struct advice_case {
    const char* name = "";
    const char* program = "";  // empty where it could not be built here
    // Where the buffer holds a huge page.
    bool advises = false;

    friend void PrintTo(const advice_case& c, std::ostream* os) { *os << c.name; }
};

class ProgramHugePageSwitch : public testing::TestWithParam<advice_case> {};

// -DIOT_LLM_SIM_HUGE_PAGES=OFF builds a program that gives no huge-page advice and reports the
// same. Nor does the default where a huge page is larger than the buffer (32 MiB, with 16 KiB
// pages), nor the routine called as a library function, whatever the build.
TEST_P(ProgramHugePageSwitch, DecidesTheAdviceAndNothingElse)
{
    if (!have_strace()) {
        FAIL() << no_strace;
    }
    const advice_case& c = GetParam();
    if (!strace_sees_only_the_programs_advice()) {
        GTEST_SKIP() << advice_unseen;
    }
    const std::size_t huge_page = kernel_huge_page_bytes();
    if (c.advises && huge_page == 0) {
        GTEST_SKIP() << no_huge_pages;
    }
    const bool advises = c.advises && buffer_bytes >= huge_page;
    const traced_calls traced = trace_calls(c.program);
    EXPECT_EQ(traced.run.out, full_report);
    EXPECT_EQ(exit_code(traced.run), 0) << "status " << traced.run.status;
    EXPECT_EQ(traced.log.find("MADV_HUGEPAGE") != std::string::npos, advises) << "madvise calls:\n"
                                                                              << traced.log;
}

const std::vector<advice_case> advice_cases{
    advice_case{.name = "ThisBuild",
                .program = IOT_LLM_SIM_PROGRAM,
                .advises = IOT_LLM_SIM_HUGE_PAGES != 0},
    advice_case{
        .name = "SwitchedOff", .program = IOT_LLM_SIM_SMALL_PAGES_PROGRAM, .advises = false},
    advice_case{.name = "LibraryCall", .program = IOT_LLM_SIM_LIBRARY_CALLER, .advises = false}};

INSTANTIATE_TEST_SUITE_P(Builds, ProgramHugePageSwitch, testing::ValuesIn(advice_cases),
                         case_name{});

// A run makes one request for its buffer and one release of it, and its only lasting advice is
// for huge pages, over whole huge pages inside the request: moving to small pages turns nothing
// off, so the rest gets whatever the kernel gives unadvised memory.
TEST(ProgramPlacement, OneRequestOneReleaseAndHugePageAdviceAlone)
{
    if (!have_strace()) {
        FAIL() << no_strace;
    }
#ifdef IOT_LLM_SIM_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocator makes large mappings of its own beside the buffer's";
#endif
    if (!strace_sees_only_the_programs_advice()) {
        GTEST_SKIP() << advice_unseen;
    }
    const std::size_t huge_page = kernel_huge_page_bytes();
    if (huge_page == 0) {
        GTEST_SKIP() << no_huge_pages;
    }
    // mmap2 only where the ABI has it.
    const traced_calls traced = trace_calls(IOT_LLM_SIM_PROGRAM, "/^(mmap|mmap2|munmap|madvise)$");
    EXPECT_EQ(traced.run.out, full_report);
    EXPECT_EQ(exit_code(traced.run), 0) << "status " << traced.run.status;

    const std::vector<memory_call> calls = memory_calls(traced.log);
    const auto request = std::ranges::find_if(calls, [](const memory_call& call) {
        return call.name.starts_with("mmap") && call.length >= buffer_bytes;
    });
    ASSERT_NE(request, calls.end()) << traced.log;
    const memory_call& mapped = *request;
    EXPECT_EQ(std::ranges::count_if(calls,
                                    [](const memory_call& call) {
                                        return call.name.starts_with("mmap") &&
                                               call.length >= buffer_bytes;
                                    }),
              1)
        << traced.log;
    EXPECT_EQ(std::ranges::count_if(calls,
                                    [&mapped](const memory_call& call) {
                                        return call.name == "munmap" &&
                                               call.address == mapped.result &&
                                               call.length == mapped.length;
                                    }),
              1)
        << traced.log;
    // The judge faults its first huge page in apart from its fill, where the buffer holds one.
    EXPECT_EQ(
        std::ranges::any_of(
            calls, [](const memory_call& call) { return call.advice == "MADV_POPULATE_WRITE"; }),
        IOT_LLM_SIM_HUGE_PAGES != 0 && buffer_bytes >= huge_page)
        << traced.log;
    for (const memory_call& call : calls) {
        if (call.name != "madvise" || call.advice == "MADV_POPULATE_WRITE") {
            continue;  // a prefault leaves nothing behind; lasting advice does
        }
        EXPECT_EQ(call.advice, "MADV_HUGEPAGE") << traced.log;
        EXPECT_EQ(call.address % huge_page, 0U) << traced.log;
        EXPECT_GE(call.address, mapped.result) << traced.log;
        EXPECT_LT(call.address, mapped.result + mapped.length) << traced.log;
    }
}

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
    if (!emulator.empty()) {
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

// The least address-space limit, to a page, under which `program` writes the whole report; 0
// where address-space randomization cannot be turned off.
unsigned long least_address_space(const std::string& program)
{
    const unsigned long page = page_bytes();
    unsigned long fails = 0;
    unsigned long completes = 256UL << 20;
    while (completes - fails > page) {
        const unsigned long limit = (fails + completes) / 2 / page * page;
        program_run run;
        run.env = {no_allocator_advice};
        run.program = program;
        run.address_space = limit;
        // Laid out alike, every run needs the same: glibc may round its heap's end to a huge page.
        run.fixed_layout = true;
        const child_result r = run_program(run);
        if (exit_code(r) == layout_not_fixed) {
            return 0;
        }
        (exit_code(r) == 0 && r.out == full_report ? completes : fails) = limit;
    }
    return completes;
}

// glibc's default M_TOP_PAD: what it asks of the kernel beyond a request that extends its heap.
constexpr unsigned long heap_top_pad = 128UL << 10;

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
    if (!address_space_limit_holds()) {
        GTEST_SKIP() << ignored_limit;
    }
    const std::string baseline = IOT_LLM_SIM_BASELINE;
    const unsigned long program_mapped = mapped_segment_bytes(IOT_LLM_SIM_PROGRAM);
    const unsigned long baseline_mapped = mapped_segment_bytes(baseline);
    ASSERT_TRUE(program_mapped != 0 && baseline_mapped != 0) << "the executables could not be read";
    const unsigned long baseline_needs = least_address_space(baseline);
    if (baseline_needs == 0) {
        GTEST_SKIP() << "this machine refuses to turn address-space randomization off "
                        "(personality ADDR_NO_RANDOMIZE), without which the search is not sound";
    }
    const unsigned long program_needs = least_address_space(IOT_LLM_SIM_PROGRAM);
    // The binary's own pages, and the heap's free end: where the limit refuses the buffer a
    // mapping of its own, glibc extends its heap for it instead, and there the straightforward
    // program's buffer takes up to the top pad that glibc had left free, while the program's heap
    // holds more of its own (48 KiB more, measured with 16 KiB pages and no pad).
    const unsigned long larger_by =
        program_mapped > baseline_mapped ? program_mapped - baseline_mapped : 0;
    const unsigned long allowance = larger_by + heap_top_pad + page_bytes();
    EXPECT_LE(program_needs, baseline_needs + allowance)
        << "the program needs " << program_needs << " bytes of address space, the straightforward "
        << "one " << baseline_needs << ", and its segments map " << larger_by << " bytes more";
}

}  // namespace
