// Times whole runs of programs, each pinned to the first CPU of this process's affinity set, by
// the child's own CPU time (rusage) and by wall time, with the host's steal on that CPU beside
// each, in these regimes, each round's order shuffled:
// - warm: back to back;
// - alternating: back to back, each run right after one of the baseline, the first program;
// - shared-cpu: as warm, with a spinning process on the runs' CPU;
// - saturated-memory: as warm, with a memset loop over 64 MiB on each other CPU of the set;
// - cold-1s, cold-2.2s, cold-5s: each run after that long idle, as a program run now and then
//   meets memory (a hypervisor may take free memory back meanwhile).
// Each round also runs FIRST_TOUCH twice, once with every huge page kept and once on small pages,
// whose per-page costs give the regime's floor (each huge page's span placed the cheaper way),
// and whose runs the tables give as whole runs too.
// Every run goes to OUT_DIR/whole_run.csv, its quartiles to whole_run_summary.csv (the picture's
// source), every surveyed page to first_touch.csv; `whole_run --help` gives the options.
#include "cpus.hpp"
#include "csv.hpp"
#include "load.hpp"
#include "options.hpp"
#include "report.hpp"
#include "schedule.hpp"

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace whole_run;

std::uint64_t random_seed()
{
    std::random_device device;
    return (std::uint64_t{device()} << 32) | device();
}

// Runs one regime under its load, and reads its survey. None if a run failed, the load ended
// early or the survey printed no line.
std::optional<regime_result> run_regime(const regime& r, bench_setup& setup)
{
    setup.shown.last_shown_ms = now_ms();
    std::fprintf(stderr, "whole_run: %s, %ld rounds; about %.0f min left in all\n", r.name.c_str(),
                 r.rounds, std::ceil(setup.shown.left_s() / 60));
    // A run takes well under 0.1 s even under load; the bound only stops a stuck benchmark.
    const auto runs = static_cast<double>(r.rounds * runs_per_round(r, setup));
    const auto limit_s = 30 + static_cast<unsigned>(runs * (0.1 + r.idle_s));
    const std::span<const int> run_cpu{&setup.run_cpu, 1};
    const load busy(r.load, r.load == load_kind::spin ? run_cpu : setup.other_cpus, limit_s);
    regime_result result{measure(r, setup), {}};
    if (result.runs.empty()) {
        return std::nullopt;
    }
    if (!busy.all_running()) {
        std::fprintf(stderr, "whole_run: a load process of %s ended early\n", r.name.c_str());
        return std::nullopt;
    }
    const std::size_t first_survey = setup.programs.size();
    auto huge = parse_survey(result.runs[first_survey]);
    auto small = parse_survey(result.runs[first_survey + 1]);
    if (!huge || !small) {
        std::fprintf(stderr, "whole_run: %s printed no survey line\n",
                     setup.survey[0].name.c_str());
        return std::nullopt;
    }
    result.survey = {std::move(*huge), std::move(*small)};
    return result;
}

// Runs every regime, writing each one's CSV rows as it ends, then prints their tables; 1 if
// something failed.
int run_bench(const std::vector<regime>& regimes, bench_setup& setup, const outputs& out)
{
    for (const regime& r : regimes) {
        setup.shown.planned.emplace_back(r.rounds * runs_per_round(r, setup), r.idle_s);
    }
    // The first round is untimed: it brings the programs into the page cache.
    if (measure({"untimed", "", load_kind::none, false, 0, 1}, setup).empty()) {
        return 1;
    }
    setup.shown.done = 0;
    std::vector<regime_result> results;
    for (const regime& r : regimes) {
        std::optional<regime_result> result = run_regime(r, setup);
        if (!result) {
            return 1;
        }
        write_regime(out, r, setup, *result);
        results.push_back(std::move(*result));
        ++setup.shown.regime;
        setup.shown.done = 0;
    }
    if (setup.other_cpus.empty()) {
        std::puts("Only one CPU in this process's set: the saturated-memory regime, which loads "
                  "the others, is left out (run it under taskset -c with two CPUs or more).");
    }
    std::mt19937_64 bootstrap{setup.shuffle()};
    for (std::size_t i = 0; i < regimes.size(); ++i) {
        print_regime(regimes[i], setup, results[i], bootstrap);
    }
    print_survey(regimes, results);
    std::printf("\nRuns: %s\nSummary: %s\nSurveyed pages: %s\n", out.runs.path.c_str(),
                out.summary.path.c_str(), out.pages.path.c_str());
    return flush_outputs(out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const parsed_options parsed = parse_options(argc, argv);
    if (!parsed.run) {
        return parsed.status;
    }
    const options& o = *parsed.run;

    // The runs take the set's first CPU; the memory load, the others.
    const std::vector<int> cpus = affinity_cpus();
    if (cpus.empty() || !pin_to(cpus[0])) {
        std::perror("whole_run: CPU affinity");
        return 1;
    }
    const std::vector<regime> regimes =
        make_regimes(o.warm_rounds, o.cold_rounds, std::span{cpus}.subspan(1), o.regimes);
    if (regimes.empty()) {
        std::fprintf(stderr, "whole_run: --regimes names no regime of this run\n");
        return 1;
    }

    const std::uint64_t seed = o.seed ? *o.seed : random_seed();
    const std::string touch_name = base_name(o.first_touch);
    bench_setup setup{o.programs,
                      {program{o.first_touch, "huge", touch_name + "_huge"},
                       program{o.first_touch, "small", touch_name + "_small"}},
                      cpus[0],
                      std::span{cpus}.subspan(1),
                      open("/dev/null", O_WRONLY | O_CLOEXEC),
                      std::mt19937_64{seed}};
    if (setup.dev_null < 0) {
        std::perror("whole_run: /dev/null");
        return 1;
    }
    const std::optional<outputs> out = open_outputs(o.out_dir);
    int status = 1;
    if (out) {
        print_preamble(setup, seed);
        std::fprintf(stderr, "whole_run: runs on CPU %d; %zu regimes of %ld rounds (cold %ld)...\n",
                     setup.run_cpu, regimes.size(), o.warm_rounds, o.cold_rounds);
        status = run_bench(regimes, setup, *out);
    }
    close(setup.dev_null);
    return status;
}
