// A ptrace tracer that kills a program at its first large mapping, for the test of what a run
// killed in its workload leaves.
#ifndef IOT_LLM_SIM_TESTS_MMAP_TRACER_HPP
#define IOT_LLM_SIM_TESTS_MMAP_TRACER_HPP

#include "capture.hpp"

#include <cstddef>
#include <cstdint>

// The status of a child that was to be traced, where this process could not trace it, and where
// nothing here can trace at all (qemu-user has no ptrace).
inline constexpr int tracing_refused_status = 125;
inline constexpr int tracing_unsupported_status = 124;

// In a forked child that is about to exec: asks this process's parent to trace it, so that it
// stops at exec. 0, or the status above to exit with.
int request_tracing();

enum class trace_outcome : std::uint8_t {
    killed_there,
    never_asked,
    tracing_refused,
    tracing_unsupported
};

// Follows `child`, which request_tracing stopped at its exec, system call by system call, and
// kills it where it asks the kernel to map at least `bytes` (mmap, or mmap2 on the 32-bit ABIs
// that have only that). The child is reaped either way; finish_child reads what it wrote.
trace_outcome kill_at_mmap(running_child& child, std::size_t bytes);

#endif
