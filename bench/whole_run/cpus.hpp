// The CPUs the benchmark runs on and its time there: the affinity set, pinning, the host's
// steal on a CPU, the monotonic clock and idling.
#pragma once

#include <vector>

namespace whole_run {

// The CPUs of this process's affinity set, in order; empty where it cannot be read.
std::vector<int> affinity_cpus();

bool pin_to(int cpu);

// The steal time /proc/stat counts for `cpu` so far, in ms; 0 where it cannot be read.
double steal_ms(int cpu);

double now_ms();

void idle(double seconds);

}  // namespace whole_run
