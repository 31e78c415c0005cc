// Running one program as a whole process, from spawn to reaped, pinned to the runs' CPU: what it
// cost by rusage and the clock, and what it printed where that is kept.
#pragma once

#include <string>

namespace whole_run {

// A program as the benchmark runs it: its path, one argument or none, and the name it prints.
struct program {
    char* path = nullptr;
    std::string argument;  // none where empty
    std::string name;
};

struct sample {
    double wall_ms = 0;
    double cpu_ms = 0;    // the child's user and system time
    double steal_ms = 0;  // what the host took of the runs' CPU meanwhile, in whole ticks
    long maxrss_kib = 0;
    long minor_faults = 0;
    std::string output;  // where it was kept
};

// One run of `p` on `cpu` (which this process is pinned to, and the child with it), its output
// thrown away to `dev_null`, or kept in `out.output` where `keep_output`. False, said on
// stderr, if it could not run or did not exit 0.
bool run_once(const program& p, int dev_null, int cpu, sample& out, bool keep_output);

}  // namespace whole_run
