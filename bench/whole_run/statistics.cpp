// The statistics the benchmark reports, over sorted values and apart from what they measure:
// nearest-rank percentiles, the median's distribution-free interval, a ratio of medians with a
// bootstrap interval, a box plot's quartiles and whiskers, and a count of flagged runs in a row.
#include "statistics.hpp"

#include <algorithm>
#include <cmath>

namespace whole_run {

std::size_t percentile_rank(std::size_t n, std::size_t per_mille)
{
    return std::max<std::size_t>((per_mille * n + 999) / 1000, 1);
}

bool supported(std::size_t n, std::size_t per_mille)
{
    return n >= percentile_rank(n, per_mille) + 2;
}

double percentile(std::span<const double> sorted, std::size_t per_mille)
{
    return sorted[percentile_rank(sorted.size(), per_mille) - 1];
}

double median(std::span<const double> sorted)
{
    return percentile(sorted, 500);
}

std::size_t median_interval_rank(std::size_t n)
{
    // The binomial(n, 1/2) distribution's lower tail: j values or fewer below the median.
    const double nd = static_cast<double>(n);
    double below = 0;
    std::size_t rank = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double id = static_cast<double>(i);
        below += std::exp(std::lgamma(nd + 1) - std::lgamma(id + 1) - std::lgamma(nd - id + 1) -
                          nd * std::log(2.0));
        if (below > 0.025) {
            break;
        }
        rank = i + 1;
    }
    return rank;
}

std::optional<interval> median_interval(std::span<const double> sorted)
{
    const std::size_t j = median_interval_rank(sorted.size());
    if (j == 0) {
        return std::nullopt;
    }
    return interval{sorted[j - 1], sorted[sorted.size() - j]};
}

ratio_estimate median_ratio(std::span<const double> a, std::span<const double> b,
                            std::mt19937_64& random)
{
    constexpr std::size_t resamples = 2000;
    std::vector<double> ratios;
    ratios.reserve(resamples);
    std::vector<double> ra(a.size());
    std::vector<double> rb(b.size());
    std::uniform_int_distribution<std::size_t> pick_a(0, a.size() - 1);
    std::uniform_int_distribution<std::size_t> pick_b(0, b.size() - 1);
    for (std::size_t k = 0; k < resamples; ++k) {
        std::generate(ra.begin(), ra.end(), [&] { return a[pick_a(random)]; });
        std::generate(rb.begin(), rb.end(), [&] { return b[pick_b(random)]; });
        std::sort(ra.begin(), ra.end());
        std::sort(rb.begin(), rb.end());
        ratios.push_back(median(ra) / median(rb));
    }
    std::sort(ratios.begin(), ratios.end());
    return {median(a) / median(b),
            {ratios[resamples / 40], ratios[resamples - 1 - resamples / 40]}};
}

box box_of(std::span<const double> sorted)
{
    box b;
    b.p25 = percentile(sorted, 250);
    b.median = median(sorted);
    b.p75 = percentile(sorted, 750);
    const double reach = 1.5 * (b.p75 - b.p25);
    b.low_whisker = *std::lower_bound(sorted.begin(), sorted.end(), b.p25 - reach);
    b.high_whisker = *(std::upper_bound(sorted.begin(), sorted.end(), b.p75 + reach) - 1);
    return b;
}

std::size_t most_in_window(const std::vector<bool>& flags, std::size_t window)
{
    std::size_t most = 0;
    std::size_t in_window = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        in_window += flags[i] ? 1U : 0U;
        if (i >= window) {
            in_window -= flags[i - window] ? 1U : 0U;
        }
        most = std::max(most, in_window);
    }
    return most;
}

}  // namespace whole_run
