// Running one program as a whole process, from spawn to reaped, pinned to the runs' CPU: what it
// cost by rusage and the clock, and what it printed where that is kept.
#include "spawn.hpp"

#include "cpus.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double ms_of(const timeval& t)
{
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// Reads what the child wrote to `fd` until its end: a few hundred bytes, which the pipe held
// while the program ran.
std::string read_all(int fd)
{
    std::string text;
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    while ((n = read(fd, chunk.data(), chunk.size())) > 0 || (n < 0 && errno == EINTR)) {
        text.append(chunk.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    }
    return text;
}

}  // namespace

bool whole_run::run_once(const program& p, int dev_null, int cpu, sample& out, bool keep_output)
{
    std::array<int, 2> pipe_fds{-1, -1};
    if (keep_output && pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
        std::perror("whole_run: pipe");
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, keep_output ? pipe_fds[1] : dev_null, STDOUT_FILENO);
    std::string argument = p.argument;
    std::array<char*, 3> argv{p.path, argument.empty() ? nullptr : argument.data(), nullptr};

    const double stolen_before = steal_ms(cpu);
    const double start = now_ms();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, p.path, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (keep_output) {
        close(pipe_fds[1]);
    }
    if (spawned != 0) {
        std::fprintf(stderr, "whole_run: cannot run %s: %s\n", p.path, std::strerror(spawned));
        if (keep_output) {
            close(pipe_fds[0]);
        }
        return false;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    out.wall_ms = now_ms() - start;
    out.steal_ms = steal_ms(cpu) - stolen_before;
    out.cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
    out.maxrss_kib = usage.ru_maxrss;
    out.minor_faults = usage.ru_minflt;
    if (keep_output) {
        out.output = read_all(pipe_fds[0]);
        close(pipe_fds[0]);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "whole_run: %s failed (status %d)\n", p.name.c_str(), status);
        return false;
    }
    return true;
}
