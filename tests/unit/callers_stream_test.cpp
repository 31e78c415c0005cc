// The routine in its caller's process: the report in the caller's stdout, whatever stream that
// is, in order with the caller's own text; and nothing of the caller's changed or held. Built
// into the dynamically linked runner and into a statically linked one, whose C library is the
// static archive's.
#include "capture.hpp"
#include "case_name.hpp"
#include "iot_llm_sim.hpp"
#include "report_text.hpp"
#include "scratch_file.hpp"
#include "under_memcheck.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* callers_line = "the caller's line\n";
constexpr const char* callers_last = "the caller's last line\n";
// What a caller's log held before it opened it for update.
constexpr const char* earlier_log = "the log's first line\nthe log's second line\n";

const std::string report = started("1") + completed("1", "1024");

// The caller's stdout: a stream of its own, or descriptor 1's moved or marked by the caller.
enum class stdio_stream : std::uint8_t {
    from_fopen,
    from_open_memstream,
    from_fmemopen,
    from_fopencookie,
    log_for_update,  // a log it read the first line of, then seeked to the end of
    refusing         // a cookie stream that refuses one write, or every one
};

struct stdio_case {
    const char* name = "";
    stdio_stream stream = stdio_stream::from_fopen;
    int mode = _IOFBF;  // the stream's buffering, as setvbuf takes it
    int refused = 0;    // the write a refusing stream fails, from 1; -1 for every one
    bool completes = true;
    std::string holds{};  // what the stream holds once the caller has closed it

    friend void PrintTo(const stdio_case& c, std::ostream* os) { *os << c.name; }
};

class SimulateLlmInferenceWithCallersStream : public testing::TestWithParam<stdio_case> {};

// What a cookie stream was given, and which of its writes it refuses (from 1; -1 every one).
struct cookie_sink {
    std::string text;
    int refused = 0;
    int writes = 0;
};

std::FILE* open_cookie_stream(cookie_sink& sink)
{
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
        auto* s = static_cast<cookie_sink*>(cookie);
        ++s->writes;
        if (s->refused == -1 || s->refused == s->writes) {
            errno = EIO;
            return -1;
        }
        s->text.append(data, size);
        return static_cast<ssize_t>(size);
    };
    return ::fopencookie(&sink, "w", io);
}

// The caller's log on stdout, open for update: it reads the first line, then goes to the end to
// add its own, with the seek that C asks for between reading and writing.
std::FILE* open_log_for_update(const char* path)
{
    std::FILE* log = std::fopen(path, "w");  // NOLINT(cppcoreguidelines-owning-memory)
    if (log == nullptr) {
        return nullptr;
    }
    const bool written = std::fputs(earlier_log, log) >= 0;
    if (std::fclose(log) != 0 || !written) {  // NOLINT(cppcoreguidelines-owning-memory)
        return nullptr;
    }
    log = std::fopen(path, "r+");  // NOLINT(cppcoreguidelines-owning-memory)
    if (log == nullptr) {
        return nullptr;
    }
    std::array<char, 64> first{};
    if (std::fgets(first.data(), first.size(), log) == nullptr ||
        std::fseek(log, 0, SEEK_END) != 0) {
        std::fclose(log);  // NOLINT(cppcoreguidelines-owning-memory,cert-err33-c): given up
        return nullptr;
    }
    return log;
}

// The child's own stdout, as the case makes it; null where it could not be made.
std::FILE* open_stream(const stdio_case& c, const scratch_path& file, char** memstream_data,
                       std::size_t* memstream_size, std::array<char, 512>& memory,
                       cookie_sink& sink)
{
    switch (c.stream) {
    case stdio_stream::from_fopen:
        return std::fopen(file.path.c_str(), "w");  // NOLINT(cppcoreguidelines-owning-memory)
    case stdio_stream::from_open_memstream:
        return ::open_memstream(memstream_data, memstream_size);
    case stdio_stream::from_fmemopen:
        return ::fmemopen(memory.data(), memory.size(), "w");
    case stdio_stream::from_fopencookie:
        return open_cookie_stream(sink);
    case stdio_stream::log_for_update:
        return open_log_for_update(file.path.c_str());
    case stdio_stream::refusing:
        sink.refused = c.refused;
        return open_cookie_stream(sink);
    }
    return nullptr;
}

// The child checks what its stream got and reports it on standard error; its status says
// whether the call completed (0) or not (1), or that the stream could not be made (2).
TEST_P(SimulateLlmInferenceWithCallersStream, PutsTheReportInItInOrder)
{
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << forked_under_memcheck << "the other builds check this";
    }
    const stdio_case& c = GetParam();
    scratch_path file;
    const child_result r = run_in_child({.target = out_target::pipe}, [&c, &file] {
        char* memstream_data = nullptr;
        std::size_t memstream_size = 0;
        static std::array<char, 512> memory{};
        static cookie_sink sink;
        std::FILE* stream = open_stream(c, file, &memstream_data, &memstream_size, memory, sink);
        if (stream == nullptr) {
            return 2;
        }
        stdout = stream;  // the caller's own choice of stdout, which the case is
        std::setvbuf(stdout, nullptr, c.mode, BUFSIZ);
        std::fputs(callers_line, stdout);
        const bool completed = simulate_llm_inference(1);
        std::fputs(callers_last, stdout);
        std::fclose(stdout);  // NOLINT(cppcoreguidelines-owning-memory,cert-err33-c)
        std::string held;
        if (c.stream == stdio_stream::from_fopen || c.stream == stdio_stream::log_for_update) {
            held = read_file(file.path);
        } else if (c.stream == stdio_stream::from_open_memstream) {
            held.assign(memstream_data, memstream_size);
        } else if (c.stream == stdio_stream::from_fmemopen) {
            held = memory.data();
        } else {
            held = sink.text;
        }
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the child's only report
        std::fprintf(stderr, "%s", held.c_str());
        return completed ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    ASSERT_NE(WEXITSTATUS(r.status), 2) << "the stream could not be made";
    EXPECT_EQ(WEXITSTATUS(r.status), c.completes ? 0 : 1);
    EXPECT_EQ(r.err, c.holds);
    EXPECT_EQ(r.out, "") << "the report went past the caller's stream";
}

const std::string in_order = callers_line + report + callers_last;

INSTANTIATE_TEST_SUITE_P(
    Streams, SimulateLlmInferenceWithCallersStream,
    testing::Values(stdio_case{.name = "FromFopen", .holds = in_order},
                    stdio_case{.name = "FromFopenLineBuffered", .mode = _IOLBF, .holds = in_order},
                    stdio_case{.name = "FromFopenUnbuffered", .mode = _IONBF, .holds = in_order},
                    stdio_case{.name = "FromOpenMemstream",
                               .stream = stdio_stream::from_open_memstream,
                               .holds = in_order},
                    stdio_case{.name = "FromFmemopen",
                               .stream = stdio_stream::from_fmemopen,
                               .holds = in_order},
                    stdio_case{.name = "FromFopencookie",
                               .stream = stdio_stream::from_fopencookie,
                               .holds = in_order},
                    stdio_case{.name = "LogForUpdate",
                               .stream = stdio_stream::log_for_update,
                               .holds = earlier_log + in_order},
                    // Once a line is lost, the report would follow a hole: no further line
                    // of it comes.
                    stdio_case{.name = "AfterTheCallersLineWasLost",
                               .stream = stdio_stream::refusing,
                               .mode = _IOLBF,
                               .refused = 1,
                               .completes = false,
                               .holds = callers_last},
                    stdio_case{.name = "WhereItsStartLineIsLost",
                               .stream = stdio_stream::refusing,
                               .mode = _IOLBF,
                               .refused = 2,
                               .completes = false,
                               .holds = callers_line + std::string{callers_last}},
                    stdio_case{.name = "WhereItsCompletionLineIsLost",
                               .stream = stdio_stream::refusing,
                               .mode = _IOLBF,
                               .refused = 3,
                               .completes = false,
                               .holds = callers_line + started("1") + callers_last},
                    stdio_case{.name = "WhereEveryLineIsLost",
                               .stream = stdio_stream::refusing,
                               .mode = _IOLBF,
                               .refused = -1,
                               .completes = false}),
    case_name{});

// A pipe whose reader never reads, filled to the brim: a write to it waits, or fails with EAGAIN
// where it is non-blocking.
struct full_pipe {
    int read = -1;
    int write = -1;
};

full_pipe make_full_pipe(bool non_blocking)
{
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        return {};
    }
    const std::array<char, 4096> dots{};
    while (::write(fds[1], dots.data(), dots.size()) > 0) {
    }
    if (!non_blocking) {
        ::fcntl(fds[1], F_SETFL, 0);
    }
    return {fds[0], fds[1]};
}

// Whether `pid` ended within `seconds`; killed and reaped where it did not.
bool ends_within(pid_t pid, int seconds, int& status)
{
    for (int tick = 0; tick < seconds * 100; ++tick) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return true;
        }
        const timespec moment{.tv_sec = 0, .tv_nsec = 10'000'000};
        ::nanosleep(&moment, nullptr);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

// A caller's thread whose report line waits on a full pipe holds nothing that a child forked
// meanwhile needs: the child's own call finishes, on a stdout of its own.
TEST(SimulateLlmInferenceInAForkedChild, FinishesWhileAnotherThreadsLineWaits)
{
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << forked_under_memcheck << "the other builds check this";
    }
    const child_result r = run_in_child({.target = out_target::pipe}, [] {
        const full_pipe full = make_full_pipe(false);
        const int own_stdout = ::dup(STDOUT_FILENO);
        if (full.write < 0 || own_stdout < 0 || ::dup2(full.write, STDOUT_FILENO) < 0) {
            return 2;
        }
        std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
        std::thread waiting{[] { simulate_llm_inference(1); }};
        // Time for the thread to reach its write; were it not there yet, the child would only
        // meet an idle stdout.
        const timespec pause{.tv_sec = 0, .tv_nsec = 100'000'000};
        ::nanosleep(&pause, nullptr);
        // Not flushed first: that would wait for the thread's line.
        running_child child =
            start_child({.target = out_target::inherited, .flush_first = false}, [own_stdout] {
                ::dup2(own_stdout, STDOUT_FILENO);
                const bool completed = simulate_llm_inference(1);
                std::fflush(stdout);
                return completed ? 0 : 1;
            });
        int status = 0;
        const bool ended = ends_within(child.pid, 10, status);
        child.reaped = true;
        child.status = status;
        finish_child(child);
        // The reader comes at last, takes the waiting thread's first line and leaves.
        std::signal(SIGPIPE, SIG_IGN);
        std::array<char, 4096> drained{};
        while (::read(full.read, drained.data(), drained.size()) > 0 &&
               std::string_view{drained.data(), drained.size()}.find('\n') ==
                   std::string_view::npos) {
        }
        ::close(full.read);
        waiting.join();
        return !ended ? 3 : WIFEXITED(status) ? WEXITSTATUS(status) : 4;
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    EXPECT_NE(WEXITSTATUS(r.status), 3) << "the forked child's call hung";
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    // The other thread's pending line came along in the child's copy of stdio's buffer.
    EXPECT_TRUE(r.out.ends_with(report)) << r.out;
}

// A caller killed during a call on a full non-blocking pipe leaves the pipe as it found it, for
// whoever else holds it: its flags are the open file's, shared, not the caller's.
TEST(SimulateLlmInferenceKilledMidCall, LeavesTheSharedDescriptorNonBlocking)
{
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << forked_under_memcheck << "the other builds check this";
    }
    constexpr int kills = 40;
    int kept = 0;
    for (int run = 0; run < kills; ++run) {
        const full_pipe full = make_full_pipe(true);
        ASSERT_GE(full.write, 0);
        running_child caller = start_child({.target = out_target::inherited}, [&full]() -> int {
            ::dup2(full.write, STDOUT_FILENO);
            // The caller's own text waits in stdio's buffer, for the call to find.
            std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
            std::fputs(callers_line, stdout);
            for (;;) {
                simulate_llm_inference(2048);
            }
        });
        // Killed at a moment that moves over the call, from its start to well into its fill.
        const timespec moment{.tv_sec = 0, .tv_nsec = 50'000L * run};
        ::nanosleep(&moment, nullptr);
        ::kill(caller.pid, SIGKILL);
        finish_child(caller);
        kept += (::fcntl(full.write, F_GETFL) & O_NONBLOCK) != 0 ? 1 : 0;
        ::close(full.read);
        ::close(full.write);
    }
    EXPECT_EQ(kept, kills);
}

}  // namespace
