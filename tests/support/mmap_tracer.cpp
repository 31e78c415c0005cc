#include "mmap_tracer.hpp"

#include <cerrno>
#include <csignal>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace {

// Whether system call `nr` maps memory: mmap, or mmap2 on the 32-bit ABIs that have only that.
bool maps_memory(std::uint64_t nr)
{
    bool maps = false;
#ifdef SYS_mmap
    maps = maps || nr == SYS_mmap;
#endif
#ifdef SYS_mmap2
    maps = maps || nr == SYS_mmap2;
#endif
    return maps;
}

}  // namespace

int request_tracing()
{
    // Refused where this runner is traced itself, under strace -f say.
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        return errno == ENOSYS ? tracing_unsupported_status : tracing_refused_status;
    }
    return 0;
}

trace_outcome kill_at_mmap(running_child& child, std::size_t bytes)
{
    trace_outcome outcome = trace_outcome::never_asked;
    int status = 0;
    ::waitpid(child.pid, &status, 0);  // stopped at exec, or gone at once
    if (WIFEXITED(status) && WEXITSTATUS(status) == tracing_refused_status) {
        outcome = trace_outcome::tracing_refused;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == tracing_unsupported_status) {
        outcome = trace_outcome::tracing_unsupported;
    }
    ::ptrace(PTRACE_SETOPTIONS, child.pid, nullptr, PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD);
    while (WIFSTOPPED(status)) {
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            // The call and its arguments, read the same way on every architecture.
            __ptrace_syscall_info call{};
            const long got = ::ptrace(PTRACE_GET_SYSCALL_INFO, child.pid, sizeof call, &call);
            // cppcheck-suppress knownConditionTrueFalse ; ptrace has filled `call` in
            if (got > 0 && call.op == PTRACE_SYSCALL_INFO_ENTRY && maps_memory(call.entry.nr) &&
                call.entry.args[1] >= bytes) {
                outcome = trace_outcome::killed_there;
                ::kill(child.pid, SIGKILL);  // still stopped, so not yet reaped
                ::waitpid(child.pid, &status, 0);
                break;
            }
        }
        ::ptrace(PTRACE_SYSCALL, child.pid, nullptr, nullptr);
        ::waitpid(child.pid, &status, 0);
    }
    child.reaped = true;
    child.status = status;
    return outcome;
}
