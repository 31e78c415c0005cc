// The schedule: the regimes, the runs a round of each holds and their shuffled order, each run
// after the regime's idling, and the progress line that counts them down.
#include "schedule.hpp"

#include "cpus.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace whole_run {
namespace {

// A progress line at least this often, in ms.
constexpr double progress_every_ms = 30'000;

}  // namespace

std::vector<regime> make_regimes(long warm_rounds, long cold_rounds,
                                 std::span<const int> other_cpus, std::span<const std::string> kept)
{
    std::vector<regime> regimes{
        {"warm", "Back to back", load_kind::none, false, 0, warm_rounds},
        {"alternating", "Back to back, each run right after one of the baseline", load_kind::none,
         true, 0, warm_rounds},
        {"shared-cpu", "As warm, with a spinning process on the runs' CPU", load_kind::spin, false,
         0, warm_rounds},
    };
    if (!other_cpus.empty()) {
        std::string how = "As warm, with a memset loop over 64 MiB on CPU";
        how += other_cpus.size() > 1 ? "s" : "";
        for (std::size_t i = 0; i < other_cpus.size(); ++i) {
            how += i == 0 ? " " : ", ";
            how += std::to_string(other_cpus[i]);
        }
        regimes.push_back({"saturated-memory", how, load_kind::memset_loop, false, 0, warm_rounds});
    }
    if (cold_rounds > 0) {
        for (const auto& [name, seconds] :
             {std::pair{"cold-1s", 1.0}, std::pair{"cold-2.2s", 2.2}, std::pair{"cold-5s", 5.0}}) {
            std::array<char, 64> how{};
            std::snprintf(how.data(), how.size(), "Each run after %g s idle", seconds);
            regimes.push_back({name, how.data(), load_kind::none, false, seconds, cold_rounds});
        }
    }
    if (!kept.empty()) {
        std::erase_if(regimes, [kept](const regime& r) {
            return std::ranges::find(kept, r.name) == kept.end();
        });
    }
    return regimes;
}

double progress::left_s() const
{
    const double mean_s = runs > 0 ? run_s / static_cast<double>(runs) : 0.03;
    double left = 0;
    for (std::size_t i = regime; i < planned.size(); ++i) {
        const long runs_left = planned[i].first - (i == regime ? done : 0);
        left += static_cast<double>(runs_left) * (planned[i].second + mean_s);
    }
    return left;
}

long runs_per_round(const regime& r, const bench_setup& setup)
{
    const auto each = static_cast<long>(setup.programs.size() + setup.survey.size());
    return r.after_baseline ? 2 * (each - 1) : each;
}

std::vector<const program*> timed_programs(const bench_setup& setup)
{
    std::vector<const program*> all(setup.programs.size() + setup.survey.size());
    const auto address = [](const program& p) { return &p; };
    std::transform(
        setup.survey.begin(), setup.survey.end(),
        std::transform(setup.programs.begin(), setup.programs.end(), all.begin(), address),
        address);
    return all;
}

runs_by_program measure(const regime& r, bench_setup& setup)
{
    const std::vector<const program*> all = timed_programs(setup);
    runs_by_program samples(all.size());
    long round = 0;
    progress& shown = setup.shown;
    const auto run = [&](std::size_t i) {
        idle(r.idle_s);
        sample s{};
        if (!run_once(*all[i], setup.dev_null, setup.run_cpu, s, i >= setup.programs.size())) {
            return false;
        }
        ++shown.done;
        ++shown.runs;
        shown.run_s += s.wall_ms / 1000;
        if (now_ms() - shown.last_shown_ms >= progress_every_ms) {
            shown.last_shown_ms = now_ms();
            std::fprintf(stderr, "whole_run: %s, %ld of %ld rounds done; about %.0f min left\n",
                         r.name.c_str(), round, r.rounds, std::ceil(shown.left_s() / 60));
        }
        samples[i].push_back(std::move(s));
        return true;
    };
    // Where each run follows one of the baseline, the baseline is not shuffled in itself.
    const std::size_t first = r.after_baseline ? 1 : 0;
    std::vector<std::size_t> order(all.size() - first);
    for (; round < r.rounds; ++round) {
        std::iota(order.begin(), order.end(), first);
        std::shuffle(order.begin(), order.end(), setup.shuffle);
        const auto runs_after_baseline = [&r, &run](std::size_t i) {
            return (!r.after_baseline || run(0)) && run(i);
        };
        if (!std::ranges::all_of(order, runs_after_baseline)) {
            return {};
        }
    }
    return samples;
}

}  // namespace whole_run
