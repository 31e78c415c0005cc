// The load a regime runs under: a spinning process on the runs' CPU, or a memset loop on each
// other CPU, each one pinned, stopped and reaped when the regime ends.
#include "load.hpp"

#include "cpus.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace whole_run {
namespace {

// A load process's whole life.
[[noreturn]] void run_load(load_kind kind, int cpu, pid_t parent, unsigned limit_s)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent || !pin_to(cpu)) {
        _exit(1);
    }
    alarm(limit_s);
    if (kind == load_kind::spin) {
        for (;;) {
            asm volatile("");
        }
    }
    // Far larger than any cache, so that each pass goes to memory.
    std::vector<unsigned char> buffer(std::size_t{64} << 20);
    for (unsigned value = 0;; ++value) {
        std::memset(buffer.data(), static_cast<int>(value & 0xFFU), buffer.size());
        asm volatile("" : : "r"(buffer.data()) : "memory");
    }
}

}  // namespace

load::load(load_kind kind, std::span<const int> cpus, unsigned limit_s)
{
    const pid_t parent = getpid();
    for (const int cpu : cpus) {
        const pid_t pid = kind == load_kind::none ? 0 : fork();
        if (pid == 0 && kind != load_kind::none) {
            run_load(kind, cpu, parent, limit_s);
        }
        if (pid > 0) {
            pids_.push_back(pid);
        } else if (pid < 0) {
            std::perror("whole_run: fork");
        }
    }
    // Lets each reach its CPU and, for the memset loop, fault its buffer in.
    if (!pids_.empty()) {
        idle(0.5);
    }
}

load::~load()
{
    for (const pid_t pid : pids_) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool load::all_running() const
{
    return std::all_of(pids_.begin(), pids_.end(), [](pid_t pid) {
        int status = 0;
        return waitpid(pid, &status, WNOHANG) == 0;
    });
}

}  // namespace whole_run
