// The report on standard output, in Markdown: the preamble, each regime's table of programs, its
// ratios of medians, its floor and bound, and the first-touch survey's table.
#pragma once

#include "schedule.hpp"

#include <cstdint>
#include <random>
#include <span>

namespace whole_run {

void print_preamble(const bench_setup& setup, std::uint64_t seed);

// `random` draws the ratios' bootstrap resamples.
void print_regime(const regime& r, const bench_setup& setup, const regime_result& result,
                  std::mt19937_64& random);

void print_survey(std::span<const regime> regimes, std::span<const regime_result> results);

}  // namespace whole_run
