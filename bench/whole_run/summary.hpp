// One program's runs in one regime, summed up: its sorted CPU and wall times, the host's share
// of the wall time, its peak RSS, and its runs that moved to small pages.
#pragma once

#include "spawn.hpp"

#include <cstddef>
#include <vector>

namespace whole_run {

// The most runs on small pages counted in any this many in a row.
constexpr std::size_t small_page_window = 40;

struct summary {
    std::size_t n = 0;
    std::vector<double> cpu_ms;   // sorted
    std::vector<double> wall_ms;  // sorted
    double steal_share = 0;       // of all the runs' wall time
    long maxrss_kib = 0;
    std::size_t small_page_runs = 0;
    std::size_t small_page_runs_in_window = 0;
};

// Whether a run took more minor faults than a quarter of the buffer's small pages.
bool on_small_pages(const sample& s);

summary summarize(const std::vector<sample>& samples);

}  // namespace whole_run
