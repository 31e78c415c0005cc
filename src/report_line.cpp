// Report lines on file descriptor 1, bypassing stdio so that no buffering splits or delays them,
// and the caller's stdio text let out before them.
#include "report_line.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// The kernel cuts a write at the file size limit and raises SIGXFSZ at the next one, which would
// end the process with the part line in the file; at the limit the rest is not tried.
bool at_file_size_limit(off_t end)
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
           static_cast<rlim_t>(end) >= limit.rlim_cur;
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

}  // namespace

bool iot_llm_sim::write_report_line(std::string_view line)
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
                if (part_end >= 0 && at_file_size_limit(part_end)) {
                    break;
                }
            }
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_until_writable(STDOUT_FILENO)) {
                break;
            }
        } else {
            break;  // EPIPE, EIO, ENOSPC, EFBIG, EBADF, ...; or no progress at all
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

bool iot_llm_sim::flush_caller_output()
{
    // stdio drops what a failed write did not take, so waiting after EAGAIN would come too late:
    // the flush runs on a blocking descriptor, which waits inside the write. The flag belongs to
    // the open file, shared with whoever else holds it, so it is put back at once.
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
