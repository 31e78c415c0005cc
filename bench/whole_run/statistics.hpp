// The statistics the benchmark reports, over sorted values and apart from what they measure:
// nearest-rank percentiles, the median's distribution-free interval, a ratio of medians with a
// bootstrap interval, a box plot's quartiles and whiskers, and a count of flagged runs in a row.
#pragma once

#include <cstddef>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace whole_run {

// Nearest rank, in thousandths: the rank (from 1) of the smallest value with at least
// `per_mille` of all `n` values at or below it; 1 at least.
std::size_t percentile_rank(std::size_t n, std::size_t per_mille);

// Whether at least two values lie above the percentile, so that it is neither the maximum nor
// set by a single run.
bool supported(std::size_t n, std::size_t per_mille);

// `sorted` must not be empty.
double percentile(std::span<const double> sorted, std::size_t per_mille);

// The nearest-rank median: the lower of the two middle values where n is even.
double median(std::span<const double> sorted);

// The rank j (from 1) for which the j-th smallest and the j-th largest of n values bound the
// median with at least 95% confidence, whatever the distribution; 0 where n is too small.
std::size_t median_interval_rank(std::size_t n);

struct interval {
    double low = 0;
    double high = 0;
};

// The values at median_interval_rank from either end; none where n is too small.
std::optional<interval> median_interval(std::span<const double> sorted);

struct ratio_estimate {
    double ratio = 0;
    interval within;  // 95%, by the percentile bootstrap
};

// median(a) / median(b), with the 2.5th and 97.5th percentiles of the same ratio over 2000
// resamples of each. Neither may be empty.
ratio_estimate median_ratio(std::span<const double> a, std::span<const double> b,
                            std::mt19937_64& random);

struct box {
    double low_whisker = 0;  // the smallest value within 1.5 boxes below p25
    double p25 = 0;
    double median = 0;
    double p75 = 0;
    double high_whisker = 0;  // the largest value within 1.5 boxes above p75
};

// `sorted` must not be empty.
box box_of(std::span<const double> sorted);

// The most of `flags` set in any `window` of them in a row (all of them where fewer).
std::size_t most_in_window(const std::vector<bool>& flags, std::size_t window);

}  // namespace whole_run
