// The two models a regime's CPU medians are set against, from its first-touch survey and its
// start-up floor's runs: the per-page floor and the learning bound.
#pragma once

#include "summary.hpp"
#include "survey.hpp"

#include <cstddef>
#include <vector>

namespace whole_run {

// The least CPU a whole run can take in this regime: the start-up floor's median, then each
// page where it is cheaper, its share of the release with it, by the survey's medians.
struct page_floor {
    double start_ms = 0;
    double pages_ms = 0;
    std::size_t pages = 0;
    std::size_t cheaper_huge = 0;  // pages cheaper on huge pages
    double all_huge_ms = 0;        // every page on huge pages, the start-up included
    double all_small_ms = 0;       // every page on small pages, likewise
    [[nodiscard]] double total_ms() const { return start_ms + pages_ms; }
};

page_floor floor_of(const touch_survey& survey, const summary& start);

// The least a judge that must fault a huge page to learn it is cold can pay, by the survey's
// median run: each run's huge pages up to and with its first slow one, the rest at the small-page
// medians, the start-up floor's median before them.
struct learning_bound {
    double total_ms = 0;
    std::vector<std::size_t> first_slow;  // per run, the first slow page from 1; 0 if none
};

learning_bound bound_of(const touch_survey& survey, const summary& start);

}  // namespace whole_run
