// The first-touch survey of a regime: the lines its two programs printed, read back, and each
// huge page's cost by its place in the buffer.
#pragma once

#include "first_touch_line.hpp"
#include "spawn.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace whole_run {

// FIRST_TOUCH's runs with every huge page kept, and on small pages.
struct touch_survey {
    std::vector<first_touch::line> huge;
    std::vector<first_touch::line> small;
};

// The lines the survey's runs printed, parsed; none if one printed none.
std::optional<std::vector<first_touch::line>> parse_survey(const std::vector<sample>& runs);

// A page's fault over its fill, a fill of 0 taken as 1 ns.
double fault_over_fill(const first_touch::page_touch& page);

// Page `i`'s cost in `run`, in ms: its fault, its fill and its share of the run's release.
double page_cost_ms(const first_touch::line& run, std::size_t i);

// Each page's cost in ms, by position: the median over the runs of page_cost_ms.
std::vector<double> page_costs_ms(const std::vector<first_touch::line>& runs);

}  // namespace whole_run
