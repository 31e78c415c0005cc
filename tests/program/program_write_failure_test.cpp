// Where the program's writes stop getting through, at the end of its output or injected at the
// kernel: a whole prefix of the report, and the end that the straightforward program meets.
#include "capture.hpp"
#include "case_name.hpp"
#include "program_run.hpp"
#include "small_tmpfs.hpp"
#include "traced_program.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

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
    for (int nth = 1; nth <= static_cast<int>(report_lines().size()); ++nth) {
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
        if (!emulator().empty()) {
            GTEST_SKIP() << "under qemu-user the emulator's own closes would fail first";
        }
    }
    const std::string when = f.nth == 0 ? "1+" : std::to_string(f.nth);
    program_run run =
        under_strace({"-o", "/dev/null", "-e",
                      "inject=" + std::string{f.call} + ":error=" + f.error + ":when=" + when});
    const child_result r = run_program(run);
    const std::size_t lines =
        f.nth == 0 ? report_lines().size() : static_cast<std::size_t>(f.nth) - 1;
    EXPECT_EQ(r.out, first_lines(lines));
    EXPECT_EQ(exit_code(r), 1) << "status " << r.status;
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Injected, ProgramCallFault, testing::ValuesIn(call_faults()),
                         [](const testing::TestParamInfo<call_fault>& row) {
                             return row.param.name();
                         });

}  // namespace
