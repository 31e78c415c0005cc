#include "capture.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string{what} + " failed: " + std::strerror(errno));
}

struct fd_pair {
    int read = -1;
    int write = -1;
};

fd_pair make_pipe()
{
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    return {fds[0], fds[1]};
}

// A pseudo-terminal in raw mode, so the bytes read back are the bytes the child wrote.
fd_pair make_terminal()
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        fail("openpty");
    }
    termios mode{};
    ::tcgetattr(slave, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    return {master, slave};
}

// How long a stalled pipe stays full: long enough that the child meets it full, as a reader that
// comes late leaves it.
constexpr std::chrono::milliseconds stall{200};

// A non-blocking pipe of one page, filled to the brim; returns how many bytes that took.
std::size_t fill_non_blocking(int writer)
{
    ::fcntl(writer, F_SETPIPE_SZ, 4096);
    if (::fcntl(writer, F_SETFL, O_NONBLOCK) != 0) {
        fail("fcntl O_NONBLOCK");
    }
    const char dot = '.';
    std::size_t filled = 0;
    for (;;) {
        const ssize_t n = ::write(writer, &dot, 1);
        if (n != 1) {
            if (errno != EAGAIN) {
                fail("filling a pipe");
            }
            return filled;
        }
        ++filled;
    }
}

// The file the child writes, or a new temporary one.
std::FILE* open_out_file(const char* path, bool overwrite)
{
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): closed by finish_child
    std::FILE* file = path == nullptr ? std::tmpfile() : std::fopen(path, overwrite ? "r+" : "a+");
    if (file == nullptr) {
        fail(path == nullptr ? "tmpfile" : "fopen");
    }
    ::fcntl(::fileno(file), F_SETFD, FD_CLOEXEC);  // the program gets it as stdout alone
    return file;
}

}  // namespace

std::string read_all(int fd)
{
    std::string data;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n > 0) {
            data.append(chunk.data(), static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return data;  // end of file, or EIO once a terminal's other side has closed
        }
    }
}

captured_stdout capture_stdout(const std::function<bool()>& body)
{
    std::fflush(stdout);
    std::FILE* file = std::tmpfile();  // NOLINT(cppcoreguidelines-owning-memory): closed below
    const int saved = ::dup(STDOUT_FILENO);
    if (file == nullptr || saved < 0 || ::dup2(::fileno(file), STDOUT_FILENO) < 0) {
        fail("redirecting stdout");
    }
    captured_stdout seen;
    seen.result = body();
    std::fflush(stdout);
    ::lseek(::fileno(file), 0, SEEK_SET);
    seen.written = read_all(::fileno(file));
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::fclose(file);  // NOLINT(cppcoreguidelines-owning-memory,cert-err33-c): read-only use
    return seen;
}

void limit_address_space_growth(unsigned long bytes)
{
    unsigned long pages = 0;
    std::ifstream statm{"/proc/self/statm"};
    statm >> pages;
    const auto mapped = pages * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{mapped + bytes, mapped + bytes};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
        std::_Exit(126);
    }
}

running_child start_child(const child_output& out, const std::function<int()>& body)
{
    running_child child;
    int child_out = -1;
    switch (out.target) {
    case out_target::pipe:
    case out_target::stalled_pipe: {
        const fd_pair p = make_pipe();
        child.out = p.read;
        child_out = p.write;
        if (out.target != out_target::pipe) {
            child.stalled = fill_non_blocking(p.write);
        }
        break;
    }
    case out_target::gone_reader: {
        const fd_pair p = make_pipe();
        ::close(p.read);
        child_out = p.write;
        break;
    }
    case out_target::terminal: {
        const fd_pair t = make_terminal();
        child.out = t.read;
        child_out = t.write;
        break;
    }
    case out_target::file:
        child.file = open_out_file(out.path, out.overwrite);
        child_out = ::fileno(child.file);
        break;
    case out_target::dev_full:
        child_out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (child_out < 0) {
            fail("open /dev/full");
        }
        break;
    case out_target::inherited:
        child_out = STDOUT_FILENO;
        break;
    case out_target::closed:
        break;
    }
    const fd_pair err = make_pipe();
    child.err = err.read;

    if (out.flush_first) {
        std::fflush(nullptr);
    }
    child.pid = ::fork();
    if (child.pid < 0) {
        fail("fork");
    }
    if (child.pid == 0) {
        if (child_out >= 0 && child_out != STDOUT_FILENO) {
            ::dup2(child_out, STDOUT_FILENO);
        } else {
            ::close(STDOUT_FILENO);
        }
        ::dup2(err.write, STDERR_FILENO);
        std::_Exit(body());
    }

    ::close(err.write);
    if (child_out >= 0 && child_out != STDOUT_FILENO && child.file == nullptr) {
        ::close(child_out);
    }
    return child;
}

child_result finish_child(running_child& child)
{
    child_result result;
    // A pipe or terminal is read while the child runs, so that it never waits for room.
    if (child.out >= 0) {
        if (child.stalled != 0) {
            std::this_thread::sleep_for(stall);
        }
        result.out = read_all(child.out);
        ::close(child.out);
        child.out = -1;
        // What filled a stalled pipe is not the child's; it is dropped only if it came back whole.
        if (result.out.find_first_not_of('.') >= child.stalled) {
            result.out.erase(0, child.stalled);
        }
    }
    result.err = read_all(child.err);
    ::close(child.err);
    child.err = -1;
    rusage usage{};
    if (child.reaped) {
        result.status = child.status;
    } else {
        while (::wait4(child.pid, &result.status, 0, &usage) < 0 && errno == EINTR) {
        }
        child.reaped = true;
    }
    result.maxrss_kib = usage.ru_maxrss;
    if (child.file != nullptr) {
        ::lseek(::fileno(child.file), 0, SEEK_SET);
        result.out = read_all(::fileno(child.file));
        std::fclose(child.file);  // NOLINT(cppcoreguidelines-owning-memory,cert-err33-c): read-only
        child.file = nullptr;
    }
    return result;
}

child_result run_in_child(const child_output& out, const std::function<int()>& body)
{
    running_child child = start_child(out, body);
    return finish_child(child);
}
