// The schedule: the regimes, the runs a round of each holds and their shuffled order, each run
// after the regime's idling, and the progress line that counts them down.
#pragma once

#include "load.hpp"
#include "spawn.hpp"
#include "survey.hpp"

#include <array>
#include <cstddef>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace whole_run {

struct regime {
    std::string name;
    std::string how;  // one line for the reader
    load_kind load = load_kind::none;
    bool after_baseline = false;  // each run right after one of the baseline
    double idle_s = 0;            // before each run
    long rounds = 0;
};

// warm, alternating, shared-cpu and, where `other_cpus` has one, saturated-memory, `warm_rounds`
// each; then cold-1s, cold-2.2s and cold-5s, `cold_rounds` each, where that is over 0. Where
// `kept` is not empty, only the regimes it names.
std::vector<regime> make_regimes(long warm_rounds, long cold_rounds,
                                 std::span<const int> other_cpus,
                                 std::span<const std::string> kept);

// How far the benchmark is: the runs each regime plans, those done, what a run took so far.
struct progress {
    std::vector<std::pair<long, double>> planned;  // each regime's runs and its idle before each
    std::size_t regime = 0;
    long done = 0;  // in this regime
    long runs = 0;  // in all, with the wall time they took
    double run_s = 0;
    double last_shown_ms = 0;

    // The time the runs still planned will take, at the mean run so far and their idling.
    [[nodiscard]] double left_s() const;
};

// What the runs share: the programs, the survey's two, the CPU, the shuffle.
struct bench_setup {
    std::vector<program> programs;  // the baseline first, the floor second
    std::array<program, 2> survey;  // FIRST_TOUCH with every huge page kept, and on small pages
    int run_cpu = 0;
    std::span<const int> other_cpus;
    int dev_null = -1;
    std::mt19937_64 shuffle;
    progress shown{};
};

// The programs, then the survey's two: the order of a regime's runs_by_program.
std::vector<const program*> timed_programs(const bench_setup& setup);

// The runs of one round of `r`: every program and the survey's two, or, where each follows the
// baseline, each but the baseline after a run of it.
long runs_per_round(const regime& r, const bench_setup& setup);

// Where a regime's runs go: the timed programs' samples, then the survey's, in that order.
using runs_by_program = std::vector<std::vector<sample>>;

// `r.rounds` rounds, each a run of every program and of the survey's two in a new random order,
// each after `r.idle_s` of idling; where `r.after_baseline`, each but the baseline right after a
// run of it. Empty if a run failed.
runs_by_program measure(const regime& r, bench_setup& setup);

// One regime's runs, and the survey read from them.
struct regime_result {
    runs_by_program runs;
    touch_survey survey;
};

}  // namespace whole_run
