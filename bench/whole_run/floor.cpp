// The two models a regime's CPU medians are set against, from its first-touch survey and its
// start-up floor's runs: the per-page floor and the learning bound.
#include "floor.hpp"

#include "statistics.hpp"

#include <algorithm>
#include <numeric>

namespace whole_run {

page_floor floor_of(const touch_survey& survey, const summary& start)
{
    page_floor f;
    f.start_ms = median(start.cpu_ms);
    const std::vector<double> huge = page_costs_ms(survey.huge);
    const std::vector<double> small = page_costs_ms(survey.small);
    f.pages = std::min(huge.size(), small.size());
    f.all_huge_ms = f.start_ms + std::accumulate(huge.begin(), huge.end(), 0.0);
    f.all_small_ms = f.start_ms + std::accumulate(small.begin(), small.end(), 0.0);
    for (std::size_t i = 0; i < f.pages; ++i) {
        f.pages_ms += std::min(huge[i], small[i]);
        f.cheaper_huge += huge[i] <= small[i] ? 1U : 0U;
    }
    return f;
}

learning_bound bound_of(const touch_survey& survey, const summary& start)
{
    learning_bound b;
    const std::vector<double> small = page_costs_ms(survey.small);
    std::vector<double> totals;
    for (const first_touch::line& run : survey.huge) {
        double total = 0;
        std::size_t first_slow = 0;
        for (std::size_t i = 0; i < run.pages.size(); ++i) {
            if (first_slow != 0 && i < small.size()) {
                total += small[i];
                continue;
            }
            total += page_cost_ms(run, i);
            if (first_touch::slow(run.pages[i], run)) {
                first_slow = i + 1;
            }
        }
        totals.push_back(total);
        b.first_slow.push_back(first_slow);
    }
    std::sort(totals.begin(), totals.end());
    b.total_ms = median(start.cpu_ms) + (totals.empty() ? 0.0 : median(totals));
    return b;
}

}  // namespace whole_run
