// Report lines on file descriptor 1, bypassing stdio so that no buffering splits or delays them,
// and the caller's stdio text let out before them.
#include "report_line.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <cwchar>
#include <stdio_ext.h>
#endif

namespace {

// The signals a write raises at the writing thread: SIGPIPE for a reader gone, SIGXFSZ at a file
// size limit. Their default action ends the process, which is the caller's to decide.
constexpr std::array<int, 2> write_signals{SIGPIPE, SIGXFSZ};

// Keeps the write signals from the process while it lives: blocked in this thread, so that the
// write fails with EPIPE or EFBIG instead, and each that became pending meanwhile taken back
// before the thread's own mask returns. One that was pending before is the caller's, and stays.
class write_signals_held {
public:
    write_signals_held()
    {
        sigset_t held{};
        ::sigemptyset(&held);
        for (const int signal : write_signals) {
            ::sigaddset(&held, signal);
        }
        ::pthread_sigmask(SIG_BLOCK, &held, &saved_mask_);
        ::sigpending(&pending_before_);
    }
    write_signals_held(const write_signals_held&) = delete;
    write_signals_held& operator=(const write_signals_held&) = delete;
    write_signals_held(write_signals_held&&) = delete;
    write_signals_held& operator=(write_signals_held&&) = delete;
    ~write_signals_held()
    {
        const int saved_errno = errno;
        sigset_t pending{};
        ::sigpending(&pending);
        for (const int signal : write_signals) {
            if (::sigismember(&pending, signal) == 1 &&
                ::sigismember(&pending_before_, signal) != 1) {
                sigset_t one{};
                ::sigemptyset(&one);
                ::sigaddset(&one, signal);
                const timespec no_wait{};
                while (::sigtimedwait(&one, nullptr, &no_wait) < 0 && errno == EINTR) {
                }
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
        errno = saved_errno;
    }

private:
    sigset_t saved_mask_{};
    sigset_t pending_before_{};
};

// A slow reader on a non-blocking pipe or socket delays the report; it must not cut it.
bool wait_until_writable(int fd)
{
    pollfd watched{fd, POLLOUT, 0};
    for (;;) {
        if (::poll(&watched, 1, -1) >= 0) {
            return true;  // writable, or an error that the next write reports
        }
        if (errno != EINTR) {
            return false;
        }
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

// write_report_line's loop, with the write signals already held.
bool write_whole(std::string_view line)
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
            if (!wait_until_writable(STDOUT_FILENO)) {
                break;
            }
        } else {
            // EPIPE, EIO, ENOSPC, EBADF, ...; EFBIG at a file size limit, wherever the file ends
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

bool iot_llm_sim::write_report_line(std::string_view line)
{
    const write_signals_held held;
    return write_whole(line);
}

bool iot_llm_sim::flush_caller_output()
{
    const write_signals_held held;
#ifdef __GLIBC__
    // glibc drops its whole buffer when a write fails, an interrupted one included, and fails at
    // once on a full non-blocking descriptor: the bytes are taken from its buffer and written as a
    // report line is, retried and waited for, then discarded from the buffer.
    if (std::fwide(stdout, 0) <= 0) {
        ::flockfile(stdout);
        bool flushed = std::ferror(stdout) == 0;
        const std::size_t pending = ::__fpending(stdout);
        if (flushed && pending != 0) {
            flushed = write_whole({stdout->_IO_write_base, pending});
            ::__fpurge(stdout);
        }
        ::funlockfile(stdout);
        return flushed;
    }
#endif
    // Elsewhere stdio lets it out. It drops what a failed write did not take, so waiting after
    // EAGAIN would come too late: the flush runs on a blocking descriptor, which waits inside the
    // write. The flag belongs to the open file, shared with whoever else holds it, so it is put
    // back at once.
    const int fd = ::fileno(stdout);
    const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
    const bool made_blocking =
        flags >= 0 && (flags & O_NONBLOCK) != 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (made_blocking) {
        ::fcntl(fd, F_SETFL, flags);
    }
    return flushed && std::ferror(stdout) == 0;
}
