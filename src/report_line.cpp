// Report lines on file descriptor 1, bypassing stdio so that no buffering splits or delays them,
// and the caller's stdio text let out through stdio before them.
#include "report_line.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The signals a write raises at the writing thread: SIGPIPE for a reader gone, SIGXFSZ at a file
// size limit. Their default action ends the process, which is the caller's to decide.
constexpr std::array<int, 2> write_signals{SIGPIPE, SIGXFSZ};
using signal_flags = std::array<bool, 2>;

// The process's writers take turns by line, so that a thread's take-back of its part line never
// cuts another's line that followed it: the one lock the process shares.
std::mutex& line_turns()
{
    static std::mutex turns;
    return turns;
}

// Which write signals are pending at this thread alone, as Linux lists them in its status
// (sigpending adds the process's own); `otherwise` where that cannot be read.
signal_flags thread_pending(const signal_flags& otherwise)
{
    const int fd = ::open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return otherwise;
    }
    std::array<char, 8192> text{};
    std::size_t length = 0;
    for (;;) {
        const ssize_t n = ::read(fd, text.data() + length, text.size() - 1 - length);
        if (n > 0) {
            length += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    const std::string_view status{text.data(), length};
    const std::size_t at = status.find("\nSigPnd:");
    if (at == std::string_view::npos) {
        return otherwise;
    }
    // Hexadecimal, signal n at bit n - 1.
    const unsigned long long bits =
        std::strtoull(text.data() + at + std::string_view{"\nSigPnd:"}.size(), nullptr, 16);
    signal_flags pending{};
    for (std::size_t i = 0; i < write_signals.size(); ++i) {
        pending.at(i) = ((bits >> (write_signals.at(i) - 1)) & 1U) != 0;
    }
    return pending;
}

// Which write signals sigpending lists for this thread or the process; all where it cannot tell.
signal_flags pending_anywhere()
{
    sigset_t pending{};
    if (::sigpending(&pending) != 0) {
        return {true, true};
    }
    signal_flags flags{};
    for (std::size_t i = 0; i < write_signals.size(); ++i) {
        flags.at(i) = ::sigismember(&pending, write_signals.at(i)) == 1;
    }
    return flags;
}

bool any(const signal_flags& flags)
{
    return flags[0] || flags[1];
}

// A slow reader on a non-blocking pipe or socket delays the report; it must not cut it. The
// caller's mask holds meanwhile, so that a signal sent from outside reaches it as it would
// without the wait.
bool wait_until_writable(int fd, const sigset_t& caller_mask)
{
    pollfd watched{fd, POLLOUT, 0};
    for (;;) {
        if (::ppoll(&watched, 1, nullptr, &caller_mask) >= 0) {
            return true;  // writable, or an error that the next write reports
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// Which write signal a failed write raised at the thread, by its error; EFBIG only at a size
// limit, not at the file system's largest file, so it is checked at the thread before it is
// taken back.
void note_raised(int error, signal_flags& raised)
{
    if (error == EPIPE) {
        raised[0] = true;
    } else if (error == EFBIG) {
        raised[1] = true;
    }
}

// Where a write to `fd` that took part of a line left the end of a regular file; -1 if `fd` is
// no regular file, or the write did not end at the file's end (it overwrote what lay beyond).
off_t part_end_in_file(int fd)
{
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    return end == st.st_size ? end : -1;
}

// A reader of a file gets whole lines only: the `part` bytes of a line that end at `end`, the end
// of the file, are cut off again. Only while the file still ends there and our offset is still
// there too; once anything else has written past them, they stay, rather than cut another's.
void take_back_part(int fd, off_t end, std::size_t part)
{
    struct stat st = {};
    const auto start = end - static_cast<off_t>(part);
    if (end < 0 || start < 0 || ::fstat(fd, &st) != 0 || st.st_size != end ||
        ::lseek(fd, 0, SEEK_CUR) != end) {
        return;
    }
    if (::ftruncate(fd, start) == 0) {
        ::lseek(fd, start, SEEK_SET);  // a later write must not leave a hole before it
    }
}

// A line's writes, retried and waited for, and its part taken back where it was cut.
bool write_whole(std::string_view line, const sigset_t& caller_mask, signal_flags& raised)
{
    const std::size_t length = line.size();
    // Where the part of this line that got out ends a regular file, each piece of it right after
    // the one before; -1 where it does not.
    off_t part_end = -1;
    while (!line.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
        if (written > 0) {
            const bool first_piece = line.size() == length;
            line.remove_prefix(static_cast<std::size_t>(written));
            if (!line.empty()) {
                const off_t end = part_end_in_file(STDOUT_FILENO);
                const bool follows = first_piece || (part_end >= 0 && end - written == part_end);
                part_end = follows ? end : -1;
            }
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_until_writable(STDOUT_FILENO, caller_mask)) {
                break;
            }
        } else {
            // EPIPE, EIO, ENOSPC, EBADF, ...; EFBIG at a file size limit, wherever the file ends
            note_raised(errno, raised);
            break;
        }
    }
    if (line.empty()) {
        return true;
    }
    if (line.size() < length) {
        take_back_part(STDOUT_FILENO, part_end, length - line.size());
    }
    return false;
}

}  // namespace

iot_llm_sim::report_writer::report_writer()
{
    sigset_t held{};
    ::sigemptyset(&held);
    for (const int signal : write_signals) {
        ::sigaddset(&held, signal);
    }
    // Where the system refuses (a seccomp filter, say), nothing is held: a failed write's signal
    // acts as in any program, and nothing is taken back.
    held_ = ::pthread_sigmask(SIG_BLOCK, &held, &saved_mask_) == 0;
    if (held_) {
        // Only where one is pending does it matter whether at this thread or at the process.
        const signal_flags anywhere = pending_anywhere();
        pending_before_ = any(anywhere) ? thread_pending(anywhere) : anywhere;
    }
}

iot_llm_sim::report_writer::~report_writer()
{
    if (!held_) {
        return;
    }
    const int saved_errno = errno;
    signal_flags take{};
    for (std::size_t i = 0; i < write_signals.size(); ++i) {
        take.at(i) = raised_.at(i) && !pending_before_.at(i);
    }
    if (any(take)) {
        // A standard signal is pending once: one the thread already had took in this writer's,
        // and stays the caller's. Only the thread's own, never the process's, is taken.
        const signal_flags anywhere = pending_anywhere();
        const signal_flags at_thread = thread_pending(anywhere);
        for (std::size_t i = 0; i < write_signals.size(); ++i) {
            if (take.at(i) && anywhere.at(i) && at_thread.at(i)) {
                sigset_t one{};
                ::sigemptyset(&one);
                ::sigaddset(&one, write_signals.at(i));
                // The thread's pending signals are taken before the process's.
                const timespec no_wait{};
                while (::sigtimedwait(&one, nullptr, &no_wait) < 0 && errno == EINTR) {
                }
            }
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    errno = saved_errno;
}

bool iot_llm_sim::report_writer::write_line(std::string_view line)
{
    const std::lock_guard<std::mutex> turn{line_turns()};
    return write_whole(line, saved_mask_, raised_);
}

bool iot_llm_sim::report_writer::flush_caller_output()
{
    // stdio drops what a failed write did not take, EAGAIN included, so waiting after it would
    // come too late: the flush runs on a blocking descriptor, which waits inside the write. The
    // flag belongs to the open file, shared with whoever else holds it, so it is put back at once.
    const int fd = ::fileno(stdout);
    const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
    const bool made_blocking =
        flags >= 0 && (flags & O_NONBLOCK) != 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (!flushed) {
        note_raised(errno, raised_);
    }
    if (made_blocking) {
        ::fcntl(fd, F_SETFL, flags);
    }
    return flushed && std::ferror(stdout) == 0;
}
