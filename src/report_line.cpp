// Report lines on file descriptor 1, bypassing stdio so that no buffering splits or delays them.
#include "report_line.hpp"

#include <cerrno>
#include <cstddef>
#include <poll.h>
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

}  // namespace

bool iot_llm_sim::write_report_line(std::string_view line)
{
    while (!line.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
        if (written > 0) {
            line.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_until_writable(STDOUT_FILENO)) {
                return false;
            }
        } else {
            return false;  // EPIPE, EIO, ENOSPC, EBADF, ...; or no progress at all
        }
    }
    return true;
}
