#include "capture.hpp"

#include <array>
#include <cerrno>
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
    ::lseek(::fileno(file), 0, SEEK_SET);
    seen.flushed = read_all(::fileno(file));
    std::fflush(stdout);  // whatever was not flushed goes into the file, unseen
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

child_result run_in_child(out_target target, const std::function<int()>& body)
{
    fd_pair out{};
    std::FILE* file = nullptr;
    switch (target) {
    case out_target::pipe:
        out = make_pipe();
        break;
    case out_target::terminal:
        out = make_terminal();
        break;
    case out_target::file:
        file = std::tmpfile();  // NOLINT(cppcoreguidelines-owning-memory): closed below
        if (file == nullptr) {
            fail("tmpfile");
        }
        ::fcntl(::fileno(file), F_SETFD, FD_CLOEXEC);  // the program gets it as stdout alone
        out = {::fileno(file), ::fileno(file)};
        break;
    case out_target::dev_full:
        out.write = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (out.write < 0) {
            fail("open /dev/full");
        }
        break;
    case out_target::closed:
        break;
    }
    const fd_pair err = make_pipe();

    std::fflush(nullptr);  // the child must not repeat the runner's pending output
    const pid_t pid = ::fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        if (out.write >= 0) {
            ::dup2(out.write, STDOUT_FILENO);
        } else {
            ::close(STDOUT_FILENO);
        }
        ::dup2(err.write, STDERR_FILENO);
        std::_Exit(body());
    }

    ::close(err.write);
    if (out.write >= 0 && out.write != out.read) {
        ::close(out.write);
    }
    child_result result;
    rusage usage{};
    while (::wait4(pid, &result.status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.maxrss_kib = usage.ru_maxrss;
    result.err = read_all(err.read);
    ::close(err.read);
    if (file != nullptr) {
        ::lseek(out.read, 0, SEEK_SET);
        result.out = read_all(out.read);
        std::fclose(file);  // NOLINT(cppcoreguidelines-owning-memory,cert-err33-c): read-only use
    } else if (out.read >= 0) {
        result.out = read_all(out.read);
        ::close(out.read);
    }
    return result;
}
