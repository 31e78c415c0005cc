// Times whole runs of programs in two regimes and prints one table against the baseline, the
// first program, and the start-up floor, the second:
// - warm: back to back, interleaved round by round, the order reversed every other round, so that
//   a noisy moment of a shared machine, or memory another run just freed, favours no one;
// - cold: each run after 2 s idle, interleaved the same way, as a program run now and then meets
//   memory (a hypervisor may take free memory back meanwhile).
//
//   whole_run WARM_ROUNDS COLD_ROUNDS BASELINE FLOOR PROGRAM...
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <numeric>
#include <span>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct sample {
    double wall_ms;
    long maxrss_kib;
};

struct summary {
    double median_ms;
    double p90_ms;
    double p99_ms;
    double mean_ms;
    double max_ms;
    long maxrss_kib;
};

double now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One whole process, from spawn to reaped, with its output thrown away. False if it failed.
bool run_once(char* program, int dev_null, sample& out)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, dev_null, STDOUT_FILENO);
    std::array<char*, 2> argv{program, nullptr};

    const double start = now_ms();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "whole_run: cannot run %s: %s\n", program, std::strerror(spawned));
        return false;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    out.wall_ms = now_ms() - start;
    out.maxrss_kib = usage.ru_maxrss;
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

// `rounds` rounds of one run of each program, the order reversed every other round, each run
// after `idle_s` seconds of idling. Empty if a run failed.
std::vector<std::vector<sample>> measure(std::span<char*> programs, long rounds, double idle_s,
                                         int dev_null)
{
    std::vector<std::vector<sample>> samples(programs.size());
    for (long round = 0; round < rounds; ++round) {
        for (std::size_t n = 0; n < programs.size(); ++n) {
            const std::size_t i = round % 2 == 0 ? n : programs.size() - 1 - n;
            idle(idle_s);
            sample s{};
            if (!run_once(programs[i], dev_null, s)) {
                return {};
            }
            samples[i].push_back(s);
        }
    }
    return samples;
}

// Nearest rank: the smallest value with at least p of all values at or below it.
double percentile(const std::vector<double>& sorted, double p)
{
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

summary summarize(const std::vector<sample>& samples)
{
    std::vector<double> walls;
    long maxrss = 0;
    for (const sample& s : samples) {
        walls.push_back(s.wall_ms);
        maxrss = std::max(maxrss, s.maxrss_kib);
    }
    std::sort(walls.begin(), walls.end());
    const double mean =
        std::accumulate(walls.begin(), walls.end(), 0.0) / static_cast<double>(walls.size());
    return {percentile(walls, 0.5),
            percentile(walls, 0.9),
            percentile(walls, 0.99),
            mean,
            walls.back(),
            maxrss};
}

std::string base_name(const char* path)
{
    const std::string p{path};
    return p.substr(p.rfind('/') + 1);
}

void print_rows(const char* regime, std::span<char*> programs,
                const std::vector<std::vector<sample>>& samples, double floor_median_ms,
                bool with_p99)
{
    const summary base = summarize(samples[0]);
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const summary s = summarize(samples[i]);
        std::array<char, 16> p99{"-"};
        if (with_p99) {
            std::snprintf(p99.data(), p99.size(), "%.2f", s.p99_ms);
        }
        std::printf(
            "| %s | %s | %.2f | %.2f | %s | %.2f | %.2f | %ld | %+ld | %.3f | %.3f | %.1f |\n",
            regime, base_name(programs[i]).c_str(), s.median_ms, s.p90_ms, p99.data(), s.mean_ms,
            s.max_ms, s.maxrss_kib, s.maxrss_kib - base.maxrss_kib, s.median_ms / base.median_ms,
            s.mean_ms / base.mean_ms, s.median_ms / floor_median_ms);
    }
}

// A count from the command line; -1 if it is not a number of 0 or more.
long count_arg(const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= 0 ? value : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::span<char*> args{argv, static_cast<std::size_t>(argc)};
    if (args.size() < 5) {
        std::fprintf(stderr,
                     "usage: whole_run WARM_ROUNDS COLD_ROUNDS BASELINE FLOOR PROGRAM...\n");
        return 2;
    }
    const long warm_rounds = count_arg(args[1]);
    const long cold_rounds = count_arg(args[2]);
    if (warm_rounds < 1 || cold_rounds < 0) {
        std::fprintf(stderr, "whole_run: WARM_ROUNDS must be 1 or more, COLD_ROUNDS 0 or more\n");
        return 2;
    }
    const int dev_null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (dev_null < 0) {
        std::perror("whole_run: /dev/null");
        return 1;
    }
    const std::span<char*> programs = args.subspan(3);
    constexpr double cold_idle_s = 2.0;
    std::fprintf(stderr, "whole_run: %ld warm rounds, then %ld cold rounds of %.0f s each...\n",
                 warm_rounds, cold_rounds, cold_idle_s * static_cast<double>(programs.size()));

    // The first round is untimed: it brings the programs into the page cache.
    if (measure(programs, 1, 0, dev_null).empty()) {
        close(dev_null);
        return 1;
    }
    const auto warm = measure(programs, warm_rounds, 0, dev_null);
    const auto cold = measure(programs, cold_rounds, cold_idle_s, dev_null);
    close(dev_null);
    if (warm.empty() || (cold_rounds > 0 && cold.empty())) {
        return 1;
    }

    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("%ld warm and %ld cold runs of each; a peak RSS below this launcher's %ld KiB "
                "reads as it\n\n",
                warm_rounds, cold_rounds, self.ru_maxrss);
    std::puts("| regime | program | median ms | p90 ms | p99 ms | mean ms | max ms | peak RSS KiB "
              "| RSS vs baseline KiB | median / baseline | mean / baseline | median / floor |");
    std::puts(
        "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |");
    const double warm_floor = summarize(warm[1]).median_ms;
    print_rows("warm", programs, warm, warm_floor, true);
    if (cold_rounds > 0) {
        print_rows("cold", programs, cold, summarize(cold[1]).median_ms, false);
    }
    return 0;
}
