// The first-touch survey of a regime: the lines its two programs printed, read back, and each
// huge page's cost by its place in the buffer.
#include "survey.hpp"

#include "statistics.hpp"

#include <algorithm>
#include <numeric>

namespace whole_run {

std::optional<std::vector<first_touch::line>> parse_survey(const std::vector<sample>& runs)
{
    std::vector<first_touch::line> parsed;
    for (const sample& s : runs) {
        std::optional<first_touch::line> run = first_touch::parse_line(s.output);
        if (!run) {
            return std::nullopt;
        }
        parsed.push_back(std::move(*run));
    }
    return parsed;
}

double fault_over_fill(const first_touch::page_touch& page)
{
    return static_cast<double>(page.fault_ns) / static_cast<double>(std::max(page.fill_ns, 1LL));
}

double page_cost_ms(const first_touch::line& run, std::size_t i)
{
    const auto share = run.release_ns / static_cast<long long>(run.pages.size());
    return static_cast<double>(run.pages[i].fault_ns + run.pages[i].fill_ns + share) / 1e6;
}

std::vector<double> page_costs_ms(const std::vector<first_touch::line>& runs)
{
    const std::size_t pages = std::accumulate(runs.begin(), runs.end(), std::size_t{0},
                                              [](std::size_t most, const first_touch::line& run) {
                                                  return std::max(most, run.pages.size());
                                              });
    std::vector<double> costs;
    for (std::size_t i = 0; i < pages; ++i) {
        std::vector<double> at;
        for (const first_touch::line& run : runs) {
            if (i < run.pages.size()) {
                at.push_back(page_cost_ms(run, i));
            }
        }
        std::sort(at.begin(), at.end());
        costs.push_back(median(at));
    }
    return costs;
}

}  // namespace whole_run
