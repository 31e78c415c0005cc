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
// whose per-page costs give the regime's floor: each 2 MiB placed the cheaper way. Every run goes
// to OUT_DIR/whole_run.csv, its quartiles to whole_run_summary.csv (the picture's source), every
// surveyed page to first_touch.csv.
//
//   whole_run WARM_ROUNDS COLD_ROUNDS OUT_DIR BASELINE FLOOR FIRST_TOUCH PROGRAM...
//
// WHOLE_RUN_SEED, where set, seeds the shuffle; the output gives the seed either way.
#include "inference.hpp"
#include "token_buffer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <sched.h>
#include <span>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t workload_bytes =
    std::size_t{iot_llm_sim::program_tokens} * iot_llm_sim::token_block_bytes;

// A program as the benchmark runs it: its path, one argument or none, and the name it prints.
struct program {
    char* path = nullptr;
    std::string argument;  // none where empty
    std::string name;
};

struct sample {
    double wall_ms = 0;
    double cpu_ms = 0;    // the child's user and system time
    double steal_ms = 0;  // what the host took of the runs' CPU meanwhile, in whole ticks
    long maxrss_kib = 0;
    long minor_faults = 0;
    std::string output;  // where it was kept
};

double now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double ms_of(const timeval& t)
{
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// The steal time /proc/stat counts for `cpu` so far, in ms; 0 where it cannot be read.
double steal_ms(int cpu)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stat{std::fopen("/proc/stat", "re"),
                                                               &std::fclose};
    if (!stat) {
        return 0;
    }
    const std::string wanted = "cpu" + std::to_string(cpu) + " ";
    std::array<char, 512> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), stat.get()) != nullptr) {
        if (std::strncmp(line.data(), wanted.c_str(), wanted.size()) != 0) {
            continue;
        }
        // user nice system idle iowait irq softirq steal, in clock ticks
        std::array<unsigned long long, 8> fields{};
        // NOLINTNEXTLINE(cert-err34-c): the count is checked, the text is the kernel's
        if (std::sscanf(std::span{line}.subspan(wanted.size()).data(),
                        "%llu %llu %llu %llu %llu %llu %llu %llu", &fields[0], &fields[1],
                        &fields[2], &fields[3], &fields[4], &fields[5], &fields[6],
                        &fields[7]) != 8) {
            return 0;
        }
        return static_cast<double>(fields[7]) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return 0;
}

// A run on huge pages takes a few dozen minor faults (a median of 47 over 1,122 runs), one that
// moved to small pages one per small page past its huge pages (1,946 or more over 198 runs); a
// quarter of the buffer's small pages tells the two apart whatever the machine's page size, and
// a few huge pages the kernel could not serve do not count as a move.
bool on_small_pages(const sample& s)
{
    const auto small_pages = workload_bytes / static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return static_cast<std::size_t>(s.minor_faults) > small_pages / 4;
}

// Reads what the child wrote to `fd` until its end: a few hundred bytes, which the pipe held
// while the program ran.
std::string read_all(int fd)
{
    std::string text;
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    while ((n = read(fd, chunk.data(), chunk.size())) > 0 || (n < 0 && errno == EINTR)) {
        text.append(chunk.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    }
    return text;
}

// One whole process, from spawn to reaped, with its output thrown away, or kept in `out.output`
// where `keep_output`. False if it failed.
bool run_once(const program& p, int dev_null, int cpu, sample& out, bool keep_output)
{
    std::array<int, 2> pipe_fds{-1, -1};
    if (keep_output && pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
        std::perror("whole_run: pipe");
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, keep_output ? pipe_fds[1] : dev_null, STDOUT_FILENO);
    std::string argument = p.argument;
    std::array<char*, 3> argv{p.path, argument.empty() ? nullptr : argument.data(), nullptr};

    const double stolen_before = steal_ms(cpu);
    const double start = now_ms();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, p.path, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (keep_output) {
        close(pipe_fds[1]);
    }
    if (spawned != 0) {
        std::fprintf(stderr, "whole_run: cannot run %s: %s\n", p.path, std::strerror(spawned));
        if (keep_output) {
            close(pipe_fds[0]);
        }
        return false;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    out.wall_ms = now_ms() - start;
    out.steal_ms = steal_ms(cpu) - stolen_before;
    out.cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
    out.maxrss_kib = usage.ru_maxrss;
    out.minor_faults = usage.ru_minflt;
    if (keep_output) {
        out.output = read_all(pipe_fds[0]);
        close(pipe_fds[0]);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "whole_run: %s failed (status %d)\n", p.name.c_str(), status);
        return false;
    }
    return true;
}

void idle(double seconds)
{
    const auto whole = static_cast<time_t>(seconds);
    timespec left{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool pin_to(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<std::size_t>(cpu), &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

std::vector<int> affinity_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(static_cast<std::size_t>(cpu), &set)) {
                cpus.push_back(cpu);
            }
        }
    }
    return cpus;
}

enum class load_kind : std::uint8_t { none, spin, memset_loop };

// A load process's whole life: pinned to `cpu`, killed with this process, and ending itself after
// `limit_s` whatever happens here.
[[noreturn]] void run_load(load_kind kind, int cpu, pid_t parent, unsigned limit_s)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent || !pin_to(cpu)) {
        _exit(1);
    }
    alarm(limit_s);
    if (kind == load_kind::spin) {
        for (;;) {
            asm volatile("");
        }
    }
    // Far larger than any cache, so that each pass goes to memory.
    std::vector<unsigned char> buffer(std::size_t{64} << 20);
    for (unsigned value = 0;; ++value) {
        std::memset(buffer.data(), static_cast<int>(value & 0xFFU), buffer.size());
        asm volatile("" : : "r"(buffer.data()) : "memory");
    }
}

// The load processes of one regime, stopped and reaped when it ends.
class load {
public:
    load(load_kind kind, std::span<const int> cpus, unsigned limit_s)
    {
        const pid_t parent = getpid();
        for (const int cpu : cpus) {
            const pid_t pid = kind == load_kind::none ? 0 : fork();
            if (pid == 0 && kind != load_kind::none) {
                run_load(kind, cpu, parent, limit_s);
            }
            if (pid > 0) {
                pids_.push_back(pid);
            } else if (pid < 0) {
                std::perror("whole_run: fork");
            }
        }
        // Lets each reach its CPU and, for the memset loop, fault its buffer in.
        if (!pids_.empty()) {
            idle(0.5);
        }
    }
    load(const load&) = delete;
    load& operator=(const load&) = delete;
    load(load&&) = delete;
    load& operator=(load&&) = delete;
    ~load()
    {
        for (const pid_t pid : pids_) {
            kill(pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // Whether every load process still runs: one that ended early left runs unloaded.
    [[nodiscard]] bool all_running() const
    {
        return std::all_of(pids_.begin(), pids_.end(), [](pid_t pid) {
            int status = 0;
            return waitpid(pid, &status, WNOHANG) == 0;
        });
    }

private:
    std::vector<pid_t> pids_;
};

struct regime {
    std::string name;
    std::string how;  // one line for the reader
    load_kind load;
    bool after_baseline;
    double idle_s;
    long rounds;
};

// Where a regime's runs go: the timed programs' samples, then the survey's, in that order.
using runs_by_program = std::vector<std::vector<sample>>;

// How far the benchmark is: the runs each regime plans, those done, what a run took so far.
struct progress {
    std::vector<std::pair<long, double>> planned;  // each regime's runs and its idle before each
    std::size_t regime = 0;
    long done = 0;  // in this regime
    long runs = 0;  // in all, with the wall time they took
    double run_s = 0;
    double last_shown_ms = 0;

    // The time the runs still planned will take, at the mean run so far and their idling.
    [[nodiscard]] double left_s() const
    {
        const double mean_s = runs > 0 ? run_s / static_cast<double>(runs) : 0.03;
        double left = 0;
        for (std::size_t i = regime; i < planned.size(); ++i) {
            const long runs_left = planned[i].first - (i == regime ? done : 0);
            left += static_cast<double>(runs_left) * (planned[i].second + mean_s);
        }
        return left;
    }
};

// A progress line at least this often, in ms.
constexpr double progress_every_ms = 30'000;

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

// The runs of one round of `r`: every program and the survey's two, and where each follows the
// baseline, a baseline run before each but the baseline's own.
long runs_per_round(const regime& r, const bench_setup& setup)
{
    const auto each = static_cast<long>(setup.programs.size() + setup.survey.size());
    return r.after_baseline ? 2 * each - 1 : each;
}

// `r.rounds` rounds, each a run of every program and of the survey's two in a new random order,
// each after `r.idle_s` of idling; where `r.after_baseline`, each but the baseline right after a
// run of it. Empty if a run failed.
runs_by_program measure(const regime& r, bench_setup& setup)
{
    std::vector<const program*> all(setup.programs.size() + setup.survey.size());
    const auto address = [](const program& p) { return &p; };
    std::transform(
        setup.survey.begin(), setup.survey.end(),
        std::transform(setup.programs.begin(), setup.programs.end(), all.begin(), address),
        address);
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

// Nearest rank, in thousandths: the smallest value with at least p of all values at or below it.
std::size_t percentile_rank(std::size_t n, std::size_t per_mille)
{
    return std::max<std::size_t>((per_mille * n + 999) / 1000, 1);
}

// A percentile is shown only where at least two values lie above it, so that it is neither the
// maximum nor set by a single run.
bool supported(std::size_t n, std::size_t per_mille)
{
    return n >= percentile_rank(n, per_mille) + 2;
}

double percentile(const std::vector<double>& sorted, std::size_t per_mille)
{
    return sorted[percentile_rank(sorted.size(), per_mille) - 1];
}

double median(const std::vector<double>& sorted)
{
    return percentile(sorted, 500);
}

// The rank j (from 1) for which the j-th smallest and the j-th largest of n values bound the
// median with at least 95% confidence, whatever the distribution; 0 where n is too small.
std::size_t median_interval_rank(std::size_t n)
{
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

// `field` is a member of sample, as &sample::cpu_ms.
std::vector<double> sorted_by(const std::vector<sample>& samples, auto field)
{
    std::vector<double> values(samples.size());
    std::ranges::transform(samples, values.begin(), field);
    std::ranges::sort(values);
    return values;
}

struct summary {
    std::size_t n = 0;
    std::vector<double> cpu_ms;   // sorted
    std::vector<double> wall_ms;  // sorted
    double steal_share = 0;       // of all the runs' wall time
    long maxrss_kib = 0;
    long small_page_runs = 0;
    long small_page_runs_in_window = 0;  // the most in any `small_page_window` runs in a row
};

constexpr std::size_t small_page_window = 40;

summary summarize(const std::vector<sample>& samples)
{
    summary s;
    s.n = samples.size();
    s.cpu_ms = sorted_by(samples, &sample::cpu_ms);
    s.wall_ms = sorted_by(samples, &sample::wall_ms);
    double stolen = 0;
    long in_window = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        stolen += samples[i].steal_ms;
        s.maxrss_kib = std::max(s.maxrss_kib, samples[i].maxrss_kib);
        s.small_page_runs += on_small_pages(samples[i]) ? 1 : 0;
        in_window += on_small_pages(samples[i]) ? 1 : 0;
        if (i >= small_page_window) {
            in_window -= on_small_pages(samples[i - small_page_window]) ? 1 : 0;
        }
        s.small_page_runs_in_window = std::max(s.small_page_runs_in_window, in_window);
    }
    const double wall = std::accumulate(s.wall_ms.begin(), s.wall_ms.end(), 0.0);
    s.steal_share = wall > 0 ? stolen / wall : 0;
    return s;
}

// A share of wall time the host stole above which the wall-time figures are not the program's
// own: steal comes in ticks of 10 ms, each worth several runs, so the wall times of the runs it
// fell in are that much longer, and such runs are not rare enough for the median to ignore.
constexpr double unreliable_steal_share = 0.05;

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
    const std::size_t j = median_interval_rank(sorted.size());
    if (j > 0) {
        std::snprintf(text.data(), text.size(), "%.2f-%.2f", sorted[j - 1],
                      sorted[sorted.size() - j]);
    }
    return text;
}

// The ratio of two medians and its 95% interval by the percentile bootstrap (2000 resamples of
// each sample), as "R (LOW-HIGH)".
cell median_ratio_text(const std::vector<double>& a, const std::vector<double>& b,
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
    cell text{};
    std::snprintf(text.data(), text.size(), "%.3f (%.3f-%.3f)", median(a) / median(b),
                  ratios[resamples / 40], ratios[resamples - 1 - resamples / 40]);
    return text;
}

// One page of a FIRST_TOUCH run: the fault (or, on small pages, the populate) and the fill.
struct page_touch {
    long long fault_ns = 0;
    long long fill_ns = 0;
};

// What FIRST_TOUCH printed: "slow_ratio K fell_back F release_ns R pages FAULT/FILL..." (thread
// CPU ns), a huge page being slow where its fault took more than K times its fill.
struct first_touch_run {
    long long slow_ratio = 0;
    bool fell_back = false;
    long long release_ns = 0;
    std::vector<page_touch> pages;
};

std::optional<first_touch_run> parse_first_touch(const std::string& line)
{
    first_touch_run run;
    int fell_back = 0;
    int used = 0;
    // NOLINTNEXTLINE(cert-err34-c): the counts are checked, the numbers are our own program's
    if (std::sscanf(line.c_str(), "slow_ratio %lld fell_back %d release_ns %lld pages%n",
                    &run.slow_ratio, &fell_back, &run.release_ns, &used) != 3) {
        return std::nullopt;
    }
    run.fell_back = fell_back != 0;
    auto at = static_cast<std::size_t>(used);
    page_touch page;
    int page_used = 0;
    // NOLINTNEXTLINE(cert-err34-c): as above
    while (std::sscanf(&line[at], " %lld/%lld%n", &page.fault_ns, &page.fill_ns, &page_used) == 2) {
        run.pages.push_back(page);
        at += static_cast<std::size_t>(page_used);
    }
    return run;
}

bool slow(const page_touch& page, const first_touch_run& run)
{
    return page.fault_ns > run.slow_ratio * page.fill_ns;
}

double ratio(const page_touch& page)
{
    return static_cast<double>(page.fault_ns) / static_cast<double>(std::max(page.fill_ns, 1LL));
}

// A regime's survey: FIRST_TOUCH's runs with every huge page kept, and on small pages.
struct touch_survey {
    std::vector<first_touch_run> huge;
    std::vector<first_touch_run> small;
};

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

// Page `i`'s cost in `run`, in ms: its fault, its fill and its share of the run's release.
double page_cost_ms(const first_touch_run& run, std::size_t i)
{
    const auto share = run.release_ns / static_cast<long long>(run.pages.size());
    return static_cast<double>(run.pages[i].fault_ns + run.pages[i].fill_ns + share) / 1e6;
}

// Each page's cost in ms, by position: the median over the runs of page_cost_ms.
std::vector<double> page_costs_ms(const std::vector<first_touch_run>& runs)
{
    const std::size_t pages = std::accumulate(runs.begin(), runs.end(), std::size_t{0},
                                              [](std::size_t most, const first_touch_run& run) {
                                                  return std::max(most, run.pages.size());
                                              });
    std::vector<double> costs;
    for (std::size_t i = 0; i < pages; ++i) {
        std::vector<double> at;
        for (const first_touch_run& run : runs) {
            if (i < run.pages.size()) {
                at.push_back(page_cost_ms(run, i));
            }
        }
        std::sort(at.begin(), at.end());
        costs.push_back(median(at));
    }
    return costs;
}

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

// The least a judge that must fault a huge page to learn it is cold can pay, by the survey's
// median run: each run's huge pages up to and with its first slow one, the rest at the small-page
// medians, the start-up floor's median before them.
struct learning_bound {
    double total_ms = 0;
    std::vector<std::size_t> first_slow;  // per run, the first slow page from 1; 0 if none
};

learning_bound bound_of(const touch_survey& survey, const summary& start)
{
    learning_bound b;
    const std::vector<double> small = page_costs_ms(survey.small);
    std::vector<double> totals;
    for (const first_touch_run& run : survey.huge) {
        double total = 0;
        std::size_t first_slow = 0;
        for (std::size_t i = 0; i < run.pages.size(); ++i) {
            if (first_slow != 0 && i < small.size()) {
                total += small[i];
                continue;
            }
            total += page_cost_ms(run, i);
            if (slow(run.pages[i], run)) {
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

// One regime's runs, and what was read from them.
struct regime_result {
    runs_by_program runs;
    touch_survey survey;
};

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
                "| %.2f | %ld of %zu | %ld |\n",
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

void print_regime(const regime& r, const bench_setup& setup, const regime_result& result,
                  std::mt19937_64& random)
{
    std::printf("\n### %s: n = %ld rounds\n\n%s.\n\n", r.name.c_str(), r.rounds, r.how.c_str());
    if (r.rounds < 20) {
        std::printf("Only %ld runs: too few to rank these programs; where the medians' "
                    "intervals overlap, this regime does not tell them apart.\n\n",
                    r.rounds);
    }
    std::vector<summary> s;
    s.reserve(setup.programs.size());
    for (std::size_t i = 0; i < setup.programs.size(); ++i) {
        s.push_back(summarize(result.runs[i]));
    }
    const page_floor f = floor_of(result.survey, s[1]);
    const learning_bound b = bound_of(result.survey, s[1]);
    print_table_head();
    for (std::size_t i = 0; i < setup.programs.size(); ++i) {
        print_table_row(setup.programs[i], s[i], s[0], f.total_ms(), b.total_ms);
    }
    print_ratios(setup.programs, s, random);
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
    const auto unreliable = std::count_if(s.begin(), s.end(), [](const summary& one) {
        return one.steal_share > unreliable_steal_share;
    });
    if (unreliable > 0) {
        std::printf("The host stole more than %.0f%% of the wall time of %td of these programs' "
                    "runs: their wall times are not their own; rank them by CPU time.\n",
                    100 * unreliable_steal_share, unreliable);
    }
}

void print_survey_row(const regime& r, const touch_survey& survey)
{
    std::vector<double> ratios;
    long slow_pages = 0;
    long runs_with_slow = 0;
    for (const first_touch_run& run : survey.huge) {
        bool any = false;
        for (const page_touch& page : run.pages) {
            ratios.push_back(ratio(page));
            slow_pages += slow(page, run) ? 1 : 0;
            any = any || slow(page, run);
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

void print_survey(std::span<const regime> regimes, std::span<const regime_result> results,
                  long long slow_ratio)
{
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

// A count from the command line; -1 if it is not a number of 0 or more.
long count_arg(const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= 0 ? value : -1;
}

struct csv_file {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file;
    std::string path;
};

csv_file open_csv(const std::string& dir, const char* name, const char* header)
{
    std::string path = dir + "/" + name;
    // NOLINTNEXTLINE(clang-analyzer-unix.Stream): its owner, the unique_ptr, closes it
    csv_file csv{{std::fopen(path.c_str(), "w"), &std::fclose}, path};
    if (!csv.file) {
        std::fprintf(stderr, "whole_run: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
    } else {
        std::fprintf(csv.file.get(), "%s\n", header);
    }
    return csv;
}

struct outputs {
    csv_file runs;
    csv_file summary;
    csv_file pages;
};

std::optional<outputs> open_outputs(const std::string& dir)
{
    outputs o{
        open_csv(dir, "whole_run.csv",
                 "regime,program,run,wall_ms,cpu_ms,steal_ms,peak_rss_kib,minor_faults,"
                 "on_small_pages"),
        open_csv(dir, "whole_run_summary.csv",
                 "regime,program,measure,n,low_whisker,p25,median,p75,high_whisker,steal_share"),
        open_csv(dir, "first_touch.csv", "regime,mode,run,page,fault_ns,fill_ns,ratio,slow"),
    };
    if (!o.runs.file || !o.summary.file || !o.pages.file) {
        return std::nullopt;
    }
    return o;
}

std::string base_name(const char* path)
{
    const std::string p{path};
    return p.substr(p.rfind('/') + 1);
}

// The quartiles and the whiskers (the farthest runs within 1.5 times the box) of one measure.
void write_summary_row(std::FILE* csv, const std::string& regime, const std::string& name,
                       const char* measure, const std::vector<double>& sorted, double steal_share)
{
    const double p25 = percentile(sorted, 250);
    const double p75 = percentile(sorted, 750);
    const double reach = 1.5 * (p75 - p25);
    const double low = *std::lower_bound(sorted.begin(), sorted.end(), p25 - reach);
    const double high = *(std::upper_bound(sorted.begin(), sorted.end(), p75 + reach) - 1);
    std::fprintf(csv, "%s,%s,%s,%zu,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f\n", regime.c_str(), name.c_str(),
                 measure, sorted.size(), low, p25, median(sorted), p75, high, steal_share);
}

void write_runs(const outputs& out, const regime& r, const bench_setup& setup,
                const regime_result& result)
{
    for (std::size_t i = 0; i < setup.programs.size(); ++i) {
        const std::string& name = setup.programs[i].name;
        for (std::size_t n = 0; n < result.runs[i].size(); ++n) {
            const sample& s = result.runs[i][n];
            std::fprintf(out.runs.file.get(), "%s,%s,%zu,%.4f,%.4f,%.1f,%ld,%ld,%d\n",
                         r.name.c_str(), name.c_str(), n, s.wall_ms, s.cpu_ms, s.steal_ms,
                         s.maxrss_kib, s.minor_faults, on_small_pages(s) ? 1 : 0);
        }
        const summary s = summarize(result.runs[i]);
        write_summary_row(out.summary.file.get(), r.name, name, "cpu", s.cpu_ms, s.steal_share);
        write_summary_row(out.summary.file.get(), r.name, name, "wall", s.wall_ms, s.steal_share);
    }
    const auto pages = [&](const char* mode, const std::vector<first_touch_run>& runs) {
        for (std::size_t n = 0; n < runs.size(); ++n) {
            for (std::size_t page = 0; page < runs[n].pages.size(); ++page) {
                const page_touch& t = runs[n].pages[page];
                std::fprintf(out.pages.file.get(), "%s,%s,%zu,%zu,%lld,%lld,%.4f,%d\n",
                             r.name.c_str(), mode, n, page, t.fault_ns, t.fill_ns, ratio(t),
                             slow(t, runs[n]) ? 1 : 0);
            }
        }
    };
    pages("huge", result.survey.huge);
    pages("small", result.survey.small);
}

// The survey's printed lines, parsed; none if one printed none.
std::optional<std::vector<first_touch_run>> parse_survey(const std::vector<sample>& runs)
{
    std::vector<first_touch_run> parsed;
    for (const sample& s : runs) {
        std::optional<first_touch_run> run = parse_first_touch(s.output);
        if (!run) {
            return std::nullopt;
        }
        parsed.push_back(std::move(*run));
    }
    return parsed;
}

// Runs one regime under its load. None if a run failed or the load ended early.
std::optional<regime_result> run_regime(const regime& r, bench_setup& setup)
{
    setup.shown.last_shown_ms = now_ms();
    std::fprintf(stderr, "whole_run: %s, %ld rounds; about %.0f min left in all\n", r.name.c_str(),
                 r.rounds, std::ceil(setup.shown.left_s() / 60));
    // A run takes well under 0.1 s even under load; the bound only stops a stuck benchmark.
    const auto runs = static_cast<unsigned>(r.rounds) * (setup.programs.size() * 2 + 2);
    const auto limit_s = 30 + static_cast<unsigned>(static_cast<double>(runs) * (0.1 + r.idle_s));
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

std::vector<regime> make_regimes(long warm_rounds, long cold_rounds,
                                 std::span<const int> other_cpus)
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
    // WHOLE_RUN_REGIMES, where set, keeps only the regimes it names, as "warm,cold-2.2s".
    const char* kept = std::getenv("WHOLE_RUN_REGIMES");
    if (kept != nullptr && *kept != '\0') {
        const std::string list = std::string{","} + kept + ",";
        std::erase_if(regimes, [&list](const regime& r) {
            return list.find("," + r.name + ",") == std::string::npos;
        });
    }
    return regimes;
}

struct options {
    long warm_rounds = 0;
    long cold_rounds = 0;
    std::string out_dir;
    std::vector<program> programs;
    char* first_touch = nullptr;
};

std::optional<options> parse_options(std::span<char*> args)
{
    if (args.size() < 8) {
        std::fprintf(stderr, "usage: whole_run WARM_ROUNDS COLD_ROUNDS OUT_DIR BASELINE FLOOR "
                             "FIRST_TOUCH PROGRAM...\n");
        return std::nullopt;
    }
    options o{count_arg(args[1]), count_arg(args[2]), args[3], {}, args[6]};
    if (o.warm_rounds < 1 || o.cold_rounds < 0) {
        std::fprintf(stderr, "whole_run: WARM_ROUNDS must be 1 or more, COLD_ROUNDS 0 or more\n");
        return std::nullopt;
    }
    for (std::size_t i = 4; i < args.size(); ++i) {
        if (i == 6) {
            continue;
        }
        // Two builds of one name are told apart by their place in the list, in a name that
        // stays one word for the picture's script.
        std::string name = base_name(args[i]);
        const auto same =
            std::count_if(args.begin() + 4, args.begin() + static_cast<long>(i),
                          [&name](const char* earlier) { return base_name(earlier) == name; });
        if (same > 0) {
            name += "_" + std::to_string(same + 1);
        }
        o.programs.push_back({args[i], {}, name});
    }
    return o;
}

std::uint64_t shuffle_seed()
{
    const char* given = std::getenv("WHOLE_RUN_SEED");
    if (given != nullptr && *given != '\0') {
        return std::strtoull(given, nullptr, 10);
    }
    std::random_device device;
    return (std::uint64_t{device()} << 32) | device();
}

void print_preamble(const bench_setup& setup, std::uint64_t seed)
{
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf(
        "Whole runs on CPU %d, in ms, each round's order shuffled (seed %" PRIu64 "). CPU is the "
        "child's user and system time, wall from spawn to reaped, steal the host's on CPU %d "
        "meanwhile (in 10 ms ticks); a peak RSS below this launcher's %ld KiB reads as it. A "
        "percentile is shown only where at least two runs lie above it (p90 from n = 20, p95 "
        "from 40); the median's interval holds it with 95%% confidence whatever the "
        "distribution (from n = 6), a ratio's is a bootstrap's. A run on small pages took more "
        "minor faults than a quarter of the buffer's small pages. The per-page floor is the "
        "start-up floor's CPU median plus each 2 MiB of the buffer placed the cheaper way, huge "
        "or small pages, by the first-touch survey's medians in the same regime.\n",
        setup.run_cpu, seed, setup.run_cpu, self.ru_maxrss);
}

// Runs every regime and prints its tables; 1 if something failed.
int run_bench(const options& o, bench_setup& setup, const outputs& out)
{
    const std::vector<regime> regimes =
        make_regimes(o.warm_rounds, o.cold_rounds, setup.other_cpus);
    if (regimes.empty()) {
        std::fprintf(stderr, "whole_run: WHOLE_RUN_REGIMES names no regime of this run\n");
        return 1;
    }
    for (const regime& r : regimes) {
        setup.shown.planned.emplace_back(r.rounds * runs_per_round(r, setup), r.idle_s);
    }
    std::fprintf(stderr, "whole_run: runs on CPU %d; %zu regimes of %ld rounds (cold %ld)...\n",
                 setup.run_cpu, regimes.size(), o.warm_rounds, o.cold_rounds);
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
        write_runs(out, r, setup, *result);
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
    print_survey(regimes, results, results[0].survey.huge.at(0).slow_ratio);
    std::printf("\nRuns: %s\nSummary: %s\nSurveyed pages: %s\n", out.runs.path.c_str(),
                out.summary.path.c_str(), out.pages.path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::optional<options> parsed =
        parse_options(std::span<char*>(argv, static_cast<std::size_t>(argc)));
    if (!parsed) {
        return 2;
    }
    const options& o = *parsed;
    // The runs take the set's first CPU; the memory load, the others.
    const std::vector<int> cpus = affinity_cpus();
    if (cpus.empty() || !pin_to(cpus[0])) {
        std::perror("whole_run: CPU affinity");
        return 1;
    }
    const std::uint64_t seed = shuffle_seed();
    const std::string touch_name = base_name(o.first_touch);
    bench_setup setup{o.programs,
                      {program{o.first_touch, "huge", touch_name + " huge"},
                       program{o.first_touch, "small", touch_name + " small"}},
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
        status = run_bench(o, setup, *out);
    }
    close(setup.dev_null);
    return status;
}
