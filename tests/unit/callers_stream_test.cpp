// The caller's stdout around a call, whatever stream it is and wherever the caller moved it. Built
// into the dynamically linked runner and into a statically linked one, whose C library is the
// static archive's.
#include "capture.hpp"
#include "case_name.hpp"
#include "iot_llm_sim.hpp"
#include "report_text.hpp"
#include "scratch_file.hpp"
#include "under_memcheck.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* callers_line = "the caller's line\n";
// What a caller's log held before it opened it for update.
constexpr const char* earlier_log = "the log's first line\nthe log's second line\n";

// Where the caller's stdout is a stream of its own, or was moved or marked by the caller: the
// routine lets its text out through stdio and touches nothing else of it, so the stream holds
// what stdio would have it hold, and its error indicator says what stdio says.
enum class stdio_stream : std::uint8_t {
    from_fopen,
    from_open_memstream,
    from_fmemopen,
    from_fopencookie,
    rewound,
    read_write,
    dev_full,
    wide
};

struct stdio_case {
    const char* name = "";
    stdio_stream stream = stdio_stream::from_fopen;

    friend void PrintTo(const stdio_case& c, std::ostream* os) { *os << c.name; }
};

class SimulateLlmInferenceWithCallersStream : public testing::TestWithParam<stdio_case> {};

// What a cookie stream was given, for the child to check.
struct cookie_sink {
    std::string text;
};

// The caller's log on stdout, open for update: it reads the first line, then goes to the end to
// add its own, with the seek that C asks for between reading and writing.
bool open_log_for_update(const char* path)
{
    std::FILE* log = std::fopen(path, "w");  // NOLINT(cppcoreguidelines-owning-memory)
    if (log == nullptr) {
        return false;
    }
    const bool written = std::fputs(earlier_log, log) >= 0;
    if (std::fclose(log) != 0 || !written) {  // NOLINT(cppcoreguidelines-owning-memory)
        return false;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): stdout stays the child's own
    if (std::freopen(path, "r+", stdout) == nullptr) {
        return false;
    }
    std::array<char, 64> first{};
    return std::fgets(first.data(), first.size(), stdout) != nullptr &&
           std::fseek(stdout, 0, SEEK_END) == 0;
}

// Whether stdout's offset, as stdio tells it, is where descriptor 1 stands.
bool offset_follows_the_file()
{
    return std::ftell(stdout) == ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
}

// The signal that ends a child writing to a wide-oriented stream of its own, without any call;
// 0 where it lives. Static glibc 2.41 calls a null pointer at the first write, in
// _IO_wdoallocbuf, unless the link asks for _IO_wfile_doallocate (tests/CMakeLists.txt does).
int wide_stream_crash()
{
    const child_result r = run_in_child({.target = out_target::pipe}, [] {
        const int copy = ::dup(STDOUT_FILENO);
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): closed below
        std::FILE* wide = copy >= 0 ? ::fdopen(copy, "w") : nullptr;
        if (wide == nullptr) {
            return 1;
        }
        std::fwide(wide, 1);
        const bool written = std::fputws(L"a wide line\n", wide) >= 0;
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory)
        return std::fclose(wide) == 0 && written ? 0 : 1;
    });
    return WIFSIGNALED(r.status) ? WTERMSIG(r.status) : 0;
}

// The child's checks fail with a status of their own, so that the parent can say which.
TEST_P(SimulateLlmInferenceWithCallersStream, LeavesTheStreamAsStdioDoes)
{
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << forked_under_memcheck << "the other builds check this";
    }
    const stdio_case& c = GetParam();
    if (c.stream == stdio_stream::wide) {
        if (const int signal = wide_stream_crash(); signal != 0) {
            GTEST_SKIP() << "this C library's wide stdio dies of signal " << signal
                         << " at a stream's first write, with no call made";
        }
    }
    const std::string report = started("1") + completed("1", "1024");
    scratch_path file;
    const child_result r = run_in_child({.target = out_target::file}, [&c, &file, &report] {
        std::string stream_text;
        static std::array<char, 256> memory{};
        char* memstream_data = nullptr;
        std::size_t memstream_size = 0;
        static cookie_sink sink;
        std::FILE* stream = nullptr;
        switch (c.stream) {
        case stdio_stream::from_fopen:
            // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the caller's stdout, closed below
            stream = std::fopen(file.path.c_str(), "w");
            break;
        case stdio_stream::from_open_memstream:
            stream = ::open_memstream(&memstream_data, &memstream_size);
            break;
        case stdio_stream::from_fmemopen:
            stream = ::fmemopen(memory.data(), memory.size(), "w");
            break;
        case stdio_stream::from_fopencookie: {
            cookie_io_functions_t io{};
            io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
                static_cast<cookie_sink*>(cookie)->text.append(data, size);
                return static_cast<ssize_t>(size);
            };
            stream = ::fopencookie(&sink, "w", io);
            break;
        }
        default:
            break;
        }
        if (stream != nullptr) {
            stdout = stream;  // the caller's own choice of stdout, which the case is
        }
        if (c.stream == stdio_stream::rewound) {
            // Once the caller has moved its stream (to its start), stdio keeps the offset it
            // moved to, and must learn that the report has moved it on.
            if (std::fseek(stdout, 0, SEEK_SET) != 0) {
                return 20;
            }
        }
        if (c.stream == stdio_stream::read_write && !open_log_for_update(file.path.c_str())) {
            return 19;
        }
        if (c.stream == stdio_stream::dev_full) {
            // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): stdout stays the child's own
            const std::FILE* full = std::freopen("/dev/full", "w", stdout);
            if (full == nullptr) {
                return 16;
            }
        }
        if (c.stream == stdio_stream::wide) {
            // A stream of its own on descriptor 1: the runner's stdout is byte-oriented already.
            const int copy = ::dup(STDOUT_FILENO);
            if (copy < 0) {
                return 18;
            }
            // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the child's stdout until it exits
            stdout = ::fdopen(copy, "w");
            std::fwide(stdout, 1);
            std::fputws(L"the caller's line\n", stdout);
        } else {
            std::fputs(callers_line, stdout);
        }
        const bool call = simulate_llm_inference(1);
        switch (c.stream) {
        case stdio_stream::from_fopen:
            std::fclose(stdout);  // NOLINT(cppcoreguidelines-owning-memory)
            stream_text = read_file(file.path);
            break;
        case stdio_stream::from_open_memstream:
            std::fclose(stdout);  // NOLINT(cppcoreguidelines-owning-memory)
            stream_text.assign(memstream_data, memstream_size);
            break;
        case stdio_stream::from_fmemopen:
            std::fflush(stdout);
            stream_text = memory.data();
            break;
        case stdio_stream::from_fopencookie:
            std::fflush(stdout);
            stream_text = sink.text;
            break;
        case stdio_stream::rewound: {
            // The stream's offset must follow the file's: where the report ends, and after a
            // seek to the start there, so that the caller's next write lands over its own text.
            if (!offset_follows_the_file()) {
                return 17;
            }
            if (std::fseek(stdout, 0, SEEK_SET) != 0 || std::ftell(stdout) != 0) {
                return 10;
            }
            std::fputs("THE", stdout);
            std::fflush(stdout);
            return call ? 0 : 11;
        }
        case stdio_stream::read_write: {
            // Back to reading, with the seek C asks for after writing: the stream stands where
            // the report ended, at the end of the file, and reads it all back from the start.
            if (std::fseek(stdout, 0, SEEK_CUR) != 0 || !offset_follows_the_file() ||
                std::fgetc(stdout) != EOF) {
                return 17;
            }
            if (std::fseek(stdout, 0, SEEK_SET) != 0) {
                return 20;
            }
            std::array<char, 512> back{};
            stream_text.assign(back.data(), std::fread(back.data(), 1, back.size(), stdout));
            if (!call) {
                return 14;
            }
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the child's only report
            std::fprintf(stderr, "%s", stream_text.c_str());
            return stream_text == earlier_log + std::string{callers_line} + report ? 0 : 15;
        }
        case stdio_stream::dev_full:
            // The text lost on a full device: stdio's indicator says so, and the call did not
            // begin.
            return !call && std::ferror(stdout) != 0 ? 0 : 12;
        case stdio_stream::wide:
            std::fflush(stdout);
            return call ? 0 : 13;
        }
        if (!call) {
            return 14;
        }
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the child's only report
        std::fprintf(stderr, "%s", stream_text.c_str());
        return stream_text == callers_line ? 0 : 15;
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << "the stream held:\n" << r.err;
    switch (c.stream) {
    case stdio_stream::rewound:
        // Descriptor 1 is the file: the caller's text, then the report, then "THE" over the text.
        EXPECT_EQ(r.out, "THE caller's line\n" + report);
        break;
    case stdio_stream::read_write:
        // Descriptor 1 became the log, which holds the caller's line at its end and the report.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(file.path), earlier_log + std::string{callers_line} + report);
        break;
    case stdio_stream::dev_full:
        EXPECT_EQ(r.out, "");
        break;
    case stdio_stream::wide:
        EXPECT_EQ(r.out, callers_line + report);
        break;
    default:
        // The report goes to descriptor 1, the caller's text stays in its stream.
        EXPECT_EQ(r.out, report);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SimulateLlmInferenceWithCallersStream,
    testing::Values(stdio_case{.name = "FromFopen", .stream = stdio_stream::from_fopen},
                    stdio_case{.name = "FromOpenMemstream",
                               .stream = stdio_stream::from_open_memstream},
                    stdio_case{.name = "FromFmemopen", .stream = stdio_stream::from_fmemopen},
                    stdio_case{.name = "FromFopencookie", .stream = stdio_stream::from_fopencookie},
                    stdio_case{.name = "Rewound", .stream = stdio_stream::rewound},
                    stdio_case{.name = "ReadWrite", .stream = stdio_stream::read_write},
                    stdio_case{.name = "DevFull", .stream = stdio_stream::dev_full},
                    stdio_case{.name = "Wide", .stream = stdio_stream::wide}),
    case_name{});

}  // namespace
