// Times whole runs of programs, each pinned to the first CPU of this process's affinity set, in
// these regimes, and prints a table for each against the baseline, the first program, and the
// start-up floor, the second:
// - warm: back to back, interleaved round by round, the order reversed every other round, so that
//   a noisy moment of a shared machine, or memory another run just freed, favours no one;
// - alternating: back to back, each run right after one of the baseline, as where the
//   straightforward program and this one take turns;
// - shared-cpu: as warm, with a spinning process on the runs' CPU;
// - saturated-memory: as warm, with a memset loop over 64 MiB on each other CPU of the set;
// - cold: each run after 2 s idle, interleaved as warm, as a program run now and then meets
//   memory (a hypervisor may take free memory back meanwhile).
// In each regime it then surveys the huge pages' first touches that FIRST_TOUCH prints. Every
// sample goes to OUT_DIR/whole_run.csv, every judged page to OUT_DIR/first_touch.csv.
//
//   whole_run WARM_ROUNDS COLD_ROUNDS OUT_DIR BASELINE FLOOR FIRST_TOUCH PROGRAM...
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

constexpr std::size_t workload_bytes = std::size_t{24000} * 1024;

struct sample {
    double wall_ms = 0;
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

// A run on huge pages takes about 50 minor faults, one that moved to small pages one per small
// page for most of the buffer; a quarter of them tells the two apart whatever the machine's
// page size, and a few huge pages the kernel could not serve do not count as a move.
bool on_small_pages(const sample& s)
{
    const auto small_pages = workload_bytes / static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return static_cast<std::size_t>(s.minor_faults) > small_pages / 4;
}

// One whole process, from spawn to reaped, with its output thrown away, or kept in `out.output`
// where `keep_output`. False if it failed.
bool run_once(char* program, int dev_null, sample& out, bool keep_output)
{
    std::array<int, 2> pipe_fds{-1, -1};
    if (keep_output && pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
        std::perror("whole_run: pipe");
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, keep_output ? pipe_fds[1] : dev_null, STDOUT_FILENO);
    std::array<char*, 2> argv{program, nullptr};

    const double start = now_ms();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (keep_output) {
        close(pipe_fds[1]);
    }
    if (spawned != 0) {
        std::fprintf(stderr, "whole_run: cannot run %s: %s\n", program, std::strerror(spawned));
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
    out.maxrss_kib = usage.ru_maxrss;
    out.minor_faults = usage.ru_minflt;
    if (keep_output) {
        // A few hundred bytes: the pipe held them all while the program ran.
        std::array<char, 4096> chunk{};
        ssize_t n = 0;
        while ((n = read(pipe_fds[0], chunk.data(), chunk.size())) > 0 ||
               (n < 0 && errno == EINTR)) {
            out.output.append(chunk.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        }
        close(pipe_fds[0]);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "whole_run: %s failed (status %d)\n", program, status);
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
    const char* name;
    std::string how;  // one line for the reader
    load_kind load;
    bool after_baseline;
    double idle_s;
    long rounds;
};

// `rounds` rounds of one run of each program, after `idle_s` of idling each; after_baseline: each
// program but the first right after a run of the first, else the order reversed every other
// round. The output of `kept` is kept. Empty if a run failed.
std::vector<std::vector<sample>> measure(const regime& r, std::span<char*> programs, int dev_null,
                                         std::size_t kept = SIZE_MAX)
{
    std::vector<std::vector<sample>> samples(programs.size());
    const auto run = [&](std::size_t i) {
        idle(r.idle_s);
        sample s{};
        if (!run_once(programs[i], dev_null, s, i == kept)) {
            return false;
        }
        samples[i].push_back(std::move(s));
        return true;
    };
    for (long round = 0; round < r.rounds; ++round) {
        for (std::size_t n = r.after_baseline ? 1 : 0; n < programs.size(); ++n) {
            const std::size_t i = r.after_baseline || round % 2 == 0 ? n : programs.size() - 1 - n;
            if ((r.after_baseline && !run(0)) || !run(i)) {
                return {};
            }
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

struct summary {
    std::size_t n = 0;
    std::vector<double> sorted_ms;
    double mean_ms = 0;
    long maxrss_kib = 0;
    long small_page_runs = 0;
    long small_page_runs_in_window = 0;  // the most in any `small_page_window` runs in a row
};

constexpr std::size_t small_page_window = 40;

summary summarize(const std::vector<sample>& samples)
{
    summary s;
    s.n = samples.size();
    for (const sample& one : samples) {
        s.sorted_ms.push_back(one.wall_ms);
        s.maxrss_kib = std::max(s.maxrss_kib, one.maxrss_kib);
        s.small_page_runs += on_small_pages(one) ? 1 : 0;
    }
    long in_window = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        in_window += on_small_pages(samples[i]) ? 1 : 0;
        if (i >= small_page_window) {
            in_window -= on_small_pages(samples[i - small_page_window]) ? 1 : 0;
        }
        s.small_page_runs_in_window = std::max(s.small_page_runs_in_window, in_window);
    }
    std::sort(s.sorted_ms.begin(), s.sorted_ms.end());
    s.mean_ms = std::accumulate(s.sorted_ms.begin(), s.sorted_ms.end(), 0.0) /
                static_cast<double>(std::max<std::size_t>(s.n, 1));
    return s;
}

double median(const std::vector<double>& sorted)
{
    return sorted[percentile_rank(sorted.size(), 500) - 1];
}

using cell = std::array<char, 24>;

// The percentile as text, or "-" where n does not support it.
cell percentile_text(const std::vector<double>& sorted, std::size_t per_mille, const char* format)
{
    cell text{"-"};
    if (supported(sorted.size(), per_mille)) {
        std::snprintf(text.data(), text.size(), format,
                      sorted[percentile_rank(sorted.size(), per_mille) - 1]);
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

std::string base_name(const char* path)
{
    const std::string p{path};
    return p.substr(p.rfind('/') + 1);
}

void print_regime(const regime& r, std::span<char*> programs,
                  const std::vector<std::vector<sample>>& samples)
{
    std::printf("\n%s, n = %ld runs of each: %s\n\n", r.name, r.rounds, r.how.c_str());
    if (r.rounds < 20) {
        std::printf("Only %ld runs: too few to rank these programs; where the medians' "
                    "intervals overlap, this regime does not tell them apart.\n\n",
                    r.rounds);
    }
    std::puts("| program | n | median ms | median 95% interval | p90 ms | p95 ms | p99 ms "
              "| mean ms | max ms | peak RSS KiB | median / baseline | mean / baseline "
              "| median / floor | runs on small pages | most in 40 in a row |");
    std::puts("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: "
              "| ---: | ---: | ---: |");
    const summary base = summarize(samples[0]);
    const summary floor = summarize(samples[1]);
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const summary s = summarize(samples[i]);
        std::printf("| %s | %zu | %.2f | %s | %s | %s | %s | %.2f | %.2f | %ld | %.3f | %.3f "
                    "| %.1f | %ld of %zu | %ld |\n",
                    base_name(programs[i]).c_str(), s.n, median(s.sorted_ms),
                    median_interval_text(s.sorted_ms).data(),
                    percentile_text(s.sorted_ms, 900, "%.2f").data(),
                    percentile_text(s.sorted_ms, 950, "%.2f").data(),
                    percentile_text(s.sorted_ms, 990, "%.2f").data(), s.mean_ms, s.sorted_ms.back(),
                    s.maxrss_kib, median(s.sorted_ms) / median(base.sorted_ms),
                    s.mean_ms / base.mean_ms, median(s.sorted_ms) / median(floor.sorted_ms),
                    s.small_page_runs, s.n, s.small_page_runs_in_window);
    }
}

// One judged huge page of a FIRST_TOUCH run.
struct page_touch {
    long long fault_ns = 0;
    long long fill_ns = 0;
};

// What FIRST_TOUCH printed: "slow_ratio K fell_back F pages FAULT/FILL..." (thread CPU ns), a
// page being slow where its fault took more than K times its fill, as the judge has it.
struct first_touch_run {
    long long slow_ratio = 0;
    bool fell_back = false;
    std::vector<page_touch> pages;
};

std::optional<first_touch_run> parse_first_touch(const std::string& line)
{
    first_touch_run run;
    int fell_back = 0;
    int used = 0;
    // NOLINTNEXTLINE(cert-err34-c): the counts are checked, the numbers are our own program's
    if (std::sscanf(line.c_str(), "slow_ratio %lld fell_back %d pages%n", &run.slow_ratio,
                    &fell_back, &used) != 2) {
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

// The survey of one regime: its runs, and each judged page's fault/fill ratio by whether the
// judge kept it fast or it ended the judging.
struct touch_survey {
    std::vector<first_touch_run> runs;
    long fault_count_agrees = 0;  // runs whose minor faults tell what they printed
};

void print_survey(const char* name, const touch_survey& survey)
{
    std::vector<double> fast;
    std::vector<double> slow_pages;
    long fell_back = 0;
    for (const first_touch_run& run : survey.runs) {
        fell_back += run.fell_back ? 1 : 0;
        for (const page_touch& page : run.pages) {
            if (slow(page, run)) {
                slow_pages.push_back(ratio(page));
            } else {
                fast.push_back(ratio(page));
            }
        }
    }
    std::sort(fast.begin(), fast.end());
    std::sort(slow_pages.begin(), slow_pages.end());
    const auto med = [](const std::vector<double>& sorted) {
        cell text{"-"};
        if (!sorted.empty()) {
            std::snprintf(text.data(), text.size(), "%.2f", median(sorted));
        }
        return text;
    };
    const auto extreme = [](const std::vector<double>& sorted, bool least) {
        cell text{"-"};
        if (!sorted.empty()) {
            std::snprintf(text.data(), text.size(), "%.2f", least ? sorted.front() : sorted.back());
        }
        return text;
    };
    std::printf("| %s | %zu | %ld of %zu | %ld of %zu | %zu | %s | %s | %s | %s | %zu | %s | %s "
                "| %s |\n",
                name, survey.runs.size(), fell_back, survey.runs.size(), survey.fault_count_agrees,
                survey.runs.size(), fast.size(), med(fast).data(),
                percentile_text(fast, 900, "%.2f").data(),
                percentile_text(fast, 990, "%.2f").data(), extreme(fast, false).data(),
                slow_pages.size(), extreme(slow_pages, true).data(), med(slow_pages).data(),
                extreme(slow_pages, false).data());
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

}  // namespace

int main(int argc, char** argv)
{
    const std::span<char*> args(argv, static_cast<std::size_t>(argc));
    if (args.size() < 8) {
        std::fprintf(stderr, "usage: whole_run WARM_ROUNDS COLD_ROUNDS OUT_DIR BASELINE FLOOR "
                             "FIRST_TOUCH PROGRAM...\n");
        return 2;
    }
    const long warm_rounds = count_arg(args[1]);
    const long cold_rounds = count_arg(args[2]);
    if (warm_rounds < 1 || cold_rounds < 0) {
        std::fprintf(stderr, "whole_run: WARM_ROUNDS must be 1 or more, COLD_ROUNDS 0 or more\n");
        return 2;
    }
    const std::string out_dir = args[3];
    char* first_touch = args[6];
    std::vector<char*> listed{args[4], args[5]};
    listed.insert(listed.end(), args.begin() + 7, args.end());
    const std::span<char*> programs{listed};

    // The runs take the set's first CPU; the memory load, the others.
    const std::vector<int> cpus = affinity_cpus();
    if (cpus.empty() || !pin_to(cpus[0])) {
        std::perror("whole_run: CPU affinity");
        return 1;
    }
    const std::span<const int> run_cpu{cpus.data(), 1};
    const std::span<const int> other_cpus = std::span{cpus}.subspan(1);

    std::vector<regime> regimes{
        {"warm", "back to back, interleaved, the order reversed every other round", load_kind::none,
         false, 0, warm_rounds},
        {"alternating", "back to back, each run right after one of the baseline", load_kind::none,
         true, 0, warm_rounds},
        {"shared-cpu", "as warm, with a spinning process on the runs' CPU", load_kind::spin, false,
         0, warm_rounds},
    };
    if (!other_cpus.empty()) {
        std::string saturated_how = "as warm, with a memset loop over 64 MiB on each of CPUs";
        for (const int cpu : other_cpus) {
            saturated_how.push_back(' ');
            saturated_how.append(std::to_string(cpu));
        }
        regimes.push_back(
            {"saturated-memory", saturated_how, load_kind::memset_loop, false, 0, warm_rounds});
    }
    if (other_cpus.empty()) {
        std::puts("Only one CPU in this process's set: the saturated-memory regime, which loads "
                  "the others, is left out (run it under taskset -c with two CPUs or more).");
    }
    if (cold_rounds > 0) {
        regimes.push_back({"cold", "each run after 2 s idle, interleaved as warm", load_kind::none,
                           false, 2.0, cold_rounds});
    }

    const int dev_null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (dev_null < 0) {
        std::perror("whole_run: /dev/null");
        return 1;
    }
    const csv_file samples_csv =
        open_csv(out_dir, "whole_run.csv",
                 "regime,program,run,wall_ms,peak_rss_kib,minor_faults,on_small_pages");
    const csv_file pages_csv = open_csv(out_dir, "first_touch.csv",
                                        "regime,run,page,fault_ns,fill_ns,ratio,slow,fell_back");
    if (!samples_csv.file || !pages_csv.file) {
        close(dev_null);
        return 1;
    }
    std::fprintf(stderr,
                 "whole_run: runs on CPU %d; %zu regimes of %ld rounds (cold %ld), each "
                 "then surveyed by the first-touch program...\n",
                 cpus[0], regimes.size(), warm_rounds, cold_rounds);

    // The first round is untimed: it brings the programs into the page cache.
    const regime untimed{"untimed", "", load_kind::none, false, 0, 1};
    if (measure(untimed, programs, dev_null).empty()) {
        close(dev_null);
        return 1;
    }
    std::array<char*, 2> survey_programs{programs[0], first_touch};
    std::vector<std::vector<std::vector<sample>>> timed;
    std::vector<touch_survey> surveys;
    for (const regime& r : regimes) {
        std::fprintf(stderr, "whole_run: %s...\n", r.name);
        // A run takes well under 0.1 s even under load; the bound only stops a stuck benchmark.
        const auto runs = static_cast<unsigned>(r.rounds) * (programs.size() + 2);
        const auto limit_s =
            30 + static_cast<unsigned>(static_cast<double>(runs) * (0.1 + r.idle_s));
        const load busy(r.load, r.load == load_kind::spin ? run_cpu : other_cpus, limit_s);
        timed.push_back(measure(r, programs, dev_null));
        const auto survey_runs = measure(r, survey_programs, dev_null, 1);
        if (timed.back().empty() || survey_runs.empty()) {
            close(dev_null);
            return 1;
        }
        if (!busy.all_running()) {
            std::fprintf(stderr, "whole_run: a load process of %s ended early\n", r.name);
            close(dev_null);
            return 1;
        }
        touch_survey survey;
        for (const sample& s : survey_runs[1]) {
            std::optional<first_touch_run> run = parse_first_touch(s.output);
            if (!run) {
                std::fprintf(stderr, "whole_run: %s printed no survey line\n", first_touch);
                close(dev_null);
                return 1;
            }
            survey.fault_count_agrees += on_small_pages(s) == run->fell_back ? 1 : 0;
            for (std::size_t page = 0; page < run->pages.size(); ++page) {
                const page_touch& t = run->pages[page];
                std::fprintf(pages_csv.file.get(), "%s,%zu,%zu,%lld,%lld,%.4f,%d,%d\n", r.name,
                             survey.runs.size(), page, t.fault_ns, t.fill_ns, ratio(t),
                             slow(t, *run) ? 1 : 0, run->fell_back ? 1 : 0);
            }
            survey.runs.push_back(std::move(*run));
        }
        surveys.push_back(std::move(survey));
        for (std::size_t i = 0; i < programs.size(); ++i) {
            for (std::size_t n = 0; n < timed.back()[i].size(); ++n) {
                const sample& s = timed.back()[i][n];
                std::fprintf(samples_csv.file.get(), "%s,%s,%zu,%.4f,%ld,%ld,%d\n", r.name,
                             base_name(programs[i]).c_str(), n, s.wall_ms, s.maxrss_kib,
                             s.minor_faults, on_small_pages(s) ? 1 : 0);
            }
        }
    }
    close(dev_null);

    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("Whole runs on CPU %d, in ms; a peak RSS below this launcher's %ld KiB reads as "
                "it. A percentile is shown only where at least two runs lie above it (p90 from "
                "n = 20, p95 from 40, p99 from 200); the median's interval holds it with 95%% "
                "confidence whatever the distribution (from n = 6). A run on small pages took "
                "more minor faults than a quarter of the buffer's small pages; the most in 40 "
                "in a row counts them over any 40 successive runs of that program.\n",
                cpus[0], self.ru_maxrss);
    for (std::size_t i = 0; i < regimes.size(); ++i) {
        print_regime(regimes[i], programs, timed[i]);
    }
    std::printf("\nEach judged huge page's fault over its fill, in thread CPU time, in each "
                "regime's runs of %s (right after the baseline where alternating, else "
                "interleaved with it as warm): the pages the judge kept fast, and those that "
                "ended the judging, over %lld times their fill. Fault counts agree where a run "
                "printed that it fell back exactly when its minor faults count it on small "
                "pages.\n\n",
                base_name(first_touch).c_str(), surveys[0].runs[0].slow_ratio);
    std::puts(
        "| regime | runs | runs that fell back | fault counts agree | pages kept fast | median "
        "| p90 | p99 | max | pages that ended the judging | min | median | max |");
    std::puts("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: "
              "| ---: |");
    for (std::size_t i = 0; i < regimes.size(); ++i) {
        print_survey(regimes[i].name, surveys[i]);
    }
    std::printf("\nSamples: %s\nJudged pages: %s\n", samples_csv.path.c_str(),
                pages_csv.path.c_str());
    return 0;
}
