// One program's runs in one regime, summed up: its sorted CPU and wall times, the host's share
// of the wall time, its peak RSS, and its runs that moved to small pages.
#include "summary.hpp"

#include "statistics.hpp"

#include "inference.hpp"
#include "token_buffer.hpp"

#include <algorithm>
#include <numeric>
#include <unistd.h>

namespace whole_run {
namespace {

constexpr std::size_t workload_bytes =
    std::size_t{iot_llm_sim::program_tokens} * iot_llm_sim::token_block_bytes;

// `field` is a member of sample, as &sample::cpu_ms.
std::vector<double> sorted_by(const std::vector<sample>& samples, auto field)
{
    std::vector<double> values(samples.size());
    std::ranges::transform(samples, values.begin(), field);
    std::ranges::sort(values);
    return values;
}

}  // namespace

// A run on huge pages takes a few dozen minor faults, one that moved to small pages one per
// small page past its huge pages; a quarter of the buffer's small pages tells the two apart
// whatever the machine's page size, and a few huge pages the kernel could not serve do not
// count as a move.
bool on_small_pages(const sample& s)
{
    const auto small_pages = workload_bytes / static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return static_cast<std::size_t>(s.minor_faults) > small_pages / 4;
}

summary summarize(const std::vector<sample>& samples)
{
    summary s;
    s.n = samples.size();
    s.cpu_ms = sorted_by(samples, &sample::cpu_ms);
    s.wall_ms = sorted_by(samples, &sample::wall_ms);
    std::vector<bool> moved(samples.size());
    std::transform(samples.begin(), samples.end(), moved.begin(), on_small_pages);
    s.small_page_runs = static_cast<std::size_t>(std::ranges::count(moved, true));
    s.small_page_runs_in_window = most_in_window(moved, small_page_window);
    double stolen = 0;
    for (const sample& one : samples) {
        stolen += one.steal_ms;
        s.maxrss_kib = std::max(s.maxrss_kib, one.maxrss_kib);
    }
    const double wall = std::accumulate(s.wall_ms.begin(), s.wall_ms.end(), 0.0);
    s.steal_share = wall > 0 ? stolen / wall : 0;
    return s;
}

}  // namespace whole_run
