// The report on standard output, in Markdown: the preamble, each regime's table of programs, its
// ratios of medians, its floor and bound, and the first-touch survey's table.
#include "report.hpp"

#include "floor.hpp"
#include "statistics.hpp"
#include "summary.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace whole_run {
namespace {

// A share of wall time the host stole above which the wall-time figures are not the program's
// own: steal comes in ticks of 10 ms, each worth several runs, so the wall times of the runs it
// fell in are that much longer, and such runs are not rare enough for the median to ignore.
constexpr double unreliable_steal_share = 0.05;

// A regime with fewer rounds than this is said to be too few to rank the programs by.
constexpr long rounds_to_rank = 20;

using cell = std::array<char, 32>;

// The percentile as text, or "-" where n does not support it.
cell percentile_text(const std::vector<double>& sorted, std::size_t per_mille)
{
    cell text{"-"};
    if (supported(sorted.size(), per_mille)) {
        std::snprintf(text.data(), text.size(), "%.2f", percentile(sorted, per_mille));
    }
    return text;
}

cell median_interval_text(const std::vector<double>& sorted)
{
    cell text{"-"};
    if (const std::optional<interval> i = median_interval(sorted)) {
        std::snprintf(text.data(), text.size(), "%.2f-%.2f", i->low, i->high);
    }
    return text;
}

// As "R (LOW-HIGH)".
cell median_ratio_text(const std::vector<double>& a, const std::vector<double>& b,
                       std::mt19937_64& random)
{
    const ratio_estimate r = median_ratio(a, b, random);
    cell text{};
    std::snprintf(text.data(), text.size(), "%.3f (%.3f-%.3f)", r.ratio, r.within.low,
                  r.within.high);
    return text;
}

void print_table_head()
{
    std::puts(
        "| program | n | CPU median ms | CPU 95% interval | CPU p90 | CPU p95 | wall median "
        "ms | wall 95% interval | wall p95 | steal of wall | peak RSS KiB | CPU / baseline "
        "| CPU / per-page floor | CPU / learning bound | runs on small pages | most in 40 in a "
        "row |");
    std::puts("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: "
              "| ---: | ---: | ---: | ---: |");
}

void print_table_row(const program& p, const summary& s, const summary& base, double floor_ms,
                     double bound_ms)
{
    cell steal{};
    std::snprintf(steal.data(), steal.size(), "%.1f%%%s", 100 * s.steal_share,
                  s.steal_share > unreliable_steal_share ? " (wall unreliable)" : "");
    std::printf("| %s | %zu | %.2f | %s | %s | %s | %.2f | %s | %s | %s | %ld | %.3f | %.2f "
                "| %.2f | %zu of %zu | %zu |\n",
                p.name.c_str(), s.n, median(s.cpu_ms), median_interval_text(s.cpu_ms).data(),
                percentile_text(s.cpu_ms, 900).data(), percentile_text(s.cpu_ms, 950).data(),
                median(s.wall_ms), median_interval_text(s.wall_ms).data(),
                percentile_text(s.wall_ms, 950).data(), steal.data(), s.maxrss_kib,
                median(s.cpu_ms) / median(base.cpu_ms), median(s.cpu_ms) / floor_ms,
                median(s.cpu_ms) / bound_ms, s.small_page_runs, s.n, s.small_page_runs_in_window);
}

// The programs after the baseline and the floor against each other, by their medians.
void print_ratios(std::span<const program> programs, std::span<const summary> s,
                  std::mt19937_64& random)
{
    std::puts("\n| medians | CPU (95% interval) | wall (95% interval) |\n| --- | ---: | ---: |");
    for (std::size_t i = 2; i < programs.size(); ++i) {
        for (std::size_t j = i + 1; j < programs.size(); ++j) {
            std::printf("| %s / %s | %s | %s |\n", programs[i].name.c_str(),
                        programs[j].name.c_str(),
                        median_ratio_text(s[i].cpu_ms, s[j].cpu_ms, random).data(),
                        median_ratio_text(s[i].wall_ms, s[j].wall_ms, random).data());
        }
    }
}

void print_floor_and_bound(const page_floor& f, const learning_bound& b)
{
    std::printf("\nPer-page floor, CPU ms: start-up %.2f + %zu pages %.2f (%zu cheaper on huge "
                "pages) = %.2f; every page on huge pages %.2f, every page on small pages %.2f.\n",
                f.start_ms, f.pages, f.pages_ms, f.cheaper_huge, f.total_ms(), f.all_huge_ms,
                f.all_small_ms);
    std::printf("Learning bound, CPU ms: %.2f: each run on huge pages up to and with its first "
                "slow page, the rest on small pages. Runs by their first slow page (page: runs):",
                b.total_ms);
    std::vector<std::size_t> at(f.pages + 1, 0);
    for (const std::size_t page : b.first_slow) {
        ++at[std::min(page, f.pages)];
    }
    for (std::size_t page = 1; page <= f.pages; ++page) {
        if (at[page] != 0) {
            std::printf(" %zu: %zu,", page, at[page]);
        }
    }
    std::printf(" none: %zu; of %zu.\n", at[0], b.first_slow.size());
}

void print_survey_row(const regime& r, const touch_survey& survey)
{
    std::vector<double> ratios;
    long slow_pages = 0;
    long runs_with_slow = 0;
    for (const first_touch::line& run : survey.huge) {
        bool any = false;
        for (const first_touch::page_touch& page : run.pages) {
            ratios.push_back(fault_over_fill(page));
            slow_pages += first_touch::slow(page, run) ? 1 : 0;
            any = any || first_touch::slow(page, run);
        }
        runs_with_slow += any ? 1 : 0;
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("| %s | %zu | %zu | %.2f | %s | %s | %.2f | %ld | %ld of %zu |\n", r.name.c_str(),
                survey.huge.size(), ratios.size(), ratios.empty() ? 0.0 : median(ratios),
                percentile_text(ratios, 900).data(), percentile_text(ratios, 990).data(),
                ratios.empty() ? 0.0 : ratios.back(), slow_pages, runs_with_slow,
                survey.huge.size());
}

}  // namespace

void print_preamble(const bench_setup& setup, std::uint64_t seed)
{
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    // A huge page maps a page of page-table entries, 8 bytes each wherever Linux has them.
    const auto page_kib = static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) / 1024;
    const std::size_t huge_page_kib = page_kib * (page_kib * 1024 / 8);
    std::printf(
        "Whole runs on CPU %d, in ms, each round's order shuffled (seed %" PRIu64 "). CPU is the "
        "child's user and system time, wall from spawn to reaped, steal the host's on CPU %d "
        "meanwhile (in 10 ms ticks); a peak RSS below this launcher's %ld KiB reads as it. A "
        "percentile is shown only where at least two runs lie above it (p90 from n = 20, p95 "
        "from 40); the median's interval holds it with 95%% confidence whatever the "
        "distribution (from n = 6), a ratio's is a bootstrap's. A run on small pages took more "
        "minor faults than a quarter of the buffer's small pages. The per-page floor is the "
        "start-up floor's CPU median plus each huge page's span of the buffer (%zu KiB with "
        "this kernel's %zu KiB pages) placed the cheaper way, huge or small pages, by the "
        "first-touch survey's medians in the same regime.\n",
        setup.run_cpu, seed, setup.run_cpu, self.ru_maxrss, huge_page_kib, page_kib);
}

void print_regime(const regime& r, const bench_setup& setup, const regime_result& result,
                  std::mt19937_64& random)
{
    std::printf("\n### %s: n = %ld rounds\n\n%s.\n\n", r.name.c_str(), r.rounds, r.how.c_str());
    if (r.rounds < rounds_to_rank) {
        std::printf("Only %ld runs: too few to rank these programs; where the medians' "
                    "intervals overlap, this regime does not tell them apart.\n\n",
                    r.rounds);
    }
    // The survey's two are whole runs too: every huge page kept, and none.
    const std::vector<const program*> timed = timed_programs(setup);
    std::vector<summary> s;
    s.reserve(timed.size());
    for (std::size_t i = 0; i < timed.size(); ++i) {
        s.push_back(summarize(result.runs[i]));
    }
    const page_floor f = floor_of(result.survey, s[1]);
    const learning_bound b = bound_of(result.survey, s[1]);
    print_table_head();
    for (std::size_t i = 0; i < timed.size(); ++i) {
        print_table_row(*timed[i], s[i], s[0], f.total_ms(), b.total_ms);
    }
    print_ratios(setup.programs, std::span{s}.first(setup.programs.size()), random);
    print_floor_and_bound(f, b);
    const auto unreliable = std::count_if(s.begin(), s.end(), [](const summary& one) {
        return one.steal_share > unreliable_steal_share;
    });
    if (unreliable > 0) {
        std::printf("The host stole more than %.0f%% of the wall time of %td of these programs' "
                    "runs: their wall times are not their own; rank them by CPU time.\n",
                    100 * unreliable_steal_share, unreliable);
    }
}

void print_survey(std::span<const regime> regimes, std::span<const regime_result> results)
{
    const long long slow_ratio = results.empty() || results[0].survey.huge.empty()
                                     ? 0
                                     : results[0].survey.huge[0].slow_ratio;
    std::printf("\n### The first-touch survey\n\nEach huge page's fault over its fill, in thread "
                "CPU time, in each regime's runs of the first-touch program with every huge page "
                "kept: the pages the judge would find slow, over %lld times their fill.\n\n",
                slow_ratio);
    std::puts("| regime | runs | pages | median | p90 | p99 | max | slow pages | runs with a slow "
              "page |\n| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |");
    for (std::size_t i = 0; i < regimes.size(); ++i) {
        print_survey_row(regimes[i], results[i].survey);
    }
}

}  // namespace whole_run
