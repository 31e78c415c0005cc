// Times whole runs of programs in three regimes and prints one table against the baseline, the
// first program, and the start-up floor, the second:
// - warm: back to back, interleaved round by round, the order reversed every other round, so that
//   a noisy moment of a shared machine, or memory another run just freed, favours no one;
// - alternating: back to back, each run right after one of the baseline, as where the
//   straightforward program and this one take turns;
// - cold: each run after 2 s idle, interleaved as warm, as a program run now and then meets
//   memory (a hypervisor may take free memory back meanwhile).
// Then it surveys the huge pages' first touches that FIRST_TOUCH prints, warm and cold.
//
//   whole_run WARM_ROUNDS COLD_ROUNDS BASELINE FLOOR FIRST_TOUCH PROGRAM...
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
    double p95_ms;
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

// One whole process, from spawn to reaped, with its output thrown away, or kept in `output` where
// that is given. False if it failed.
bool run_once(char* program, int dev_null, sample& out, std::string* output = nullptr)
{
    std::array<int, 2> pipe_fds{-1, -1};
    if (output != nullptr && pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
        std::perror("whole_run: pipe");
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output != nullptr ? pipe_fds[1] : dev_null,
                                     STDOUT_FILENO);
    std::array<char*, 2> argv{program, nullptr};

    const double start = now_ms();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        close(pipe_fds[1]);
    }
    if (spawned != 0) {
        std::fprintf(stderr, "whole_run: cannot run %s: %s\n", program, std::strerror(spawned));
        if (output != nullptr) {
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
    if (output != nullptr) {
        // A few hundred bytes: the pipe held them all while the program ran.
        std::array<char, 4096> chunk{};
        ssize_t n = 0;
        while ((n = read(pipe_fds[0], chunk.data(), chunk.size())) > 0 ||
               (n < 0 && errno == EINTR)) {
            output->append(chunk.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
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

// `rounds` rounds in which each program but the baseline runs right after a run of the baseline,
// back to back. Empty if a run failed.
std::vector<std::vector<sample>> measure_alternating(std::span<char*> programs, long rounds,
                                                     int dev_null)
{
    std::vector<std::vector<sample>> samples(programs.size());
    for (long round = 0; round < rounds; ++round) {
        for (std::size_t i = 1; i < programs.size(); ++i) {
            for (const std::size_t run : {std::size_t{0}, i}) {
                sample s{};
                if (!run_once(programs[run], dev_null, s)) {
                    return {};
                }
                samples[run].push_back(s);
            }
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
            percentile(walls, 0.95),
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
        std::printf("| %s | %s | %.2f | %.2f | %.2f | %s | %.2f | %.2f | %ld | %+ld | %.3f | %.3f "
                    "| %.1f |\n",
                    regime, base_name(programs[i]).c_str(), s.median_ms, s.p90_ms, s.p95_ms,
                    p99.data(), s.mean_ms, s.max_ms, s.maxrss_kib, s.maxrss_kib - base.maxrss_kib,
                    s.median_ms / base.median_ms, s.mean_ms / base.mean_ms,
                    s.median_ms / floor_median_ms);
    }
}

// What FIRST_TOUCH saw in the runs of one regime: each judged huge page's first touch, by
// whether it was slow, and how many runs moved the rest of their buffer to small pages.
struct touch_survey {
    std::vector<double> fast_ms;
    std::vector<double> slow_ms;
    long runs = 0;
    long fallbacks = 0;
};

// Reads one line "slow_ns T fell_back F pages NS..." that FIRST_TOUCH printed. False if it is
// not one.
bool add_touches(const std::string& line, touch_survey& survey)
{
    long long slow_ns = 0;
    int fell_back = 0;
    int used = 0;
    // NOLINTNEXTLINE(cert-err34-c): the counts are checked, the numbers are our own program's
    if (std::sscanf(line.c_str(), "slow_ns %lld fell_back %d pages%n", &slow_ns, &fell_back,
                    &used) != 2) {
        return false;
    }
    ++survey.runs;
    survey.fallbacks += fell_back;
    const char* rest = line.c_str() + used;
    char* end = nullptr;
    for (long long ns = std::strtoll(rest, &end, 10); end != rest;
         ns = std::strtoll(rest, &end, 10)) {
        (ns > slow_ns ? survey.slow_ms : survey.fast_ms).push_back(static_cast<double>(ns) / 1e6);
        rest = end;
    }
    return true;
}

// FIRST_TOUCH, `warm_rounds` times right after the baseline and `cold_rounds` times after 2 s
// idle. Empty surveys if a run failed.
std::array<touch_survey, 2> survey_touches(char* first_touch, char* baseline, long warm_rounds,
                                           long cold_rounds, int dev_null)
{
    std::array<touch_survey, 2> surveys{};
    for (long round = 0; round < warm_rounds + cold_rounds; ++round) {
        const bool cold = round >= warm_rounds;
        sample s{};
        if (cold) {
            idle(2.0);
        } else if (!run_once(baseline, dev_null, s)) {
            return {};
        }
        std::string output;
        if (!run_once(first_touch, dev_null, s, &output) ||
            !add_touches(output, cold ? surveys[1] : surveys[0])) {
            std::fprintf(stderr, "whole_run: %s printed no survey line\n", first_touch);
            return {};
        }
    }
    return surveys;
}

void print_survey(const char* regime, touch_survey survey)
{
    std::sort(survey.fast_ms.begin(), survey.fast_ms.end());
    std::sort(survey.slow_ms.begin(), survey.slow_ms.end());
    const auto ms = [](const std::vector<double>& sorted, double p) {
        std::array<char, 16> text{"-"};
        if (!sorted.empty()) {
            std::snprintf(text.data(), text.size(), "%.3f", percentile(sorted, p));
        }
        return text;
    };
    std::printf("| %s | %ld | %zu | %s | %s | %zu | %s | %ld |\n", regime, survey.runs,
                survey.fast_ms.size(), ms(survey.fast_ms, 0.5).data(),
                ms(survey.fast_ms, 0.99).data(), survey.slow_ms.size(),
                ms(survey.slow_ms, 0.5).data(), survey.fallbacks);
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
    const std::span<char*> args(argv, static_cast<std::size_t>(argc));
    if (args.size() < 7) {
        std::fprintf(stderr, "usage: whole_run WARM_ROUNDS COLD_ROUNDS BASELINE FLOOR FIRST_TOUCH "
                             "PROGRAM...\n");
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
    char* first_touch = args[5];
    std::vector<char*> listed{args[3], args[4]};
    listed.insert(listed.end(), args.begin() + 6, args.end());
    const std::span<char*> programs{listed};
    constexpr double cold_idle_s = 2.0;
    std::fprintf(stderr,
                 "whole_run: %ld warm and %ld alternating rounds, then %ld cold rounds of %.0f s "
                 "each, then the first-touch survey...\n",
                 warm_rounds, warm_rounds, cold_rounds,
                 cold_idle_s * static_cast<double>(programs.size()));

    // The first round is untimed: it brings the programs into the page cache.
    if (measure(programs, 1, 0, dev_null).empty()) {
        close(dev_null);
        return 1;
    }
    const auto warm = measure(programs, warm_rounds, 0, dev_null);
    const auto alternating = measure_alternating(programs, warm_rounds, dev_null);
    const auto cold = measure(programs, cold_rounds, cold_idle_s, dev_null);
    const auto touches =
        survey_touches(first_touch, programs[0], warm_rounds, cold_rounds, dev_null);
    close(dev_null);
    if (warm.empty() || alternating.empty() || (cold_rounds > 0 && cold.empty()) ||
        touches[0].runs == 0) {
        return 1;
    }

    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("%ld warm, %ld alternating and %ld cold runs of each; a peak RSS below this "
                "launcher's %ld KiB reads as it\n\n",
                warm_rounds, warm_rounds, cold_rounds, self.ru_maxrss);
    std::puts("| regime | program | median ms | p90 ms | p95 ms | p99 ms | mean ms | max ms "
              "| peak RSS KiB | RSS vs baseline KiB | median / baseline | mean / baseline "
              "| median / floor |");
    std::puts("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: "
              "| ---: |");
    const double warm_floor = summarize(warm[1]).median_ms;
    print_rows("warm", programs, warm, warm_floor, true);
    print_rows("alternating", programs, alternating, summarize(alternating[1]).median_ms, true);
    if (cold_rounds > 0) {
        print_rows("cold", programs, cold, summarize(cold[1]).median_ms, false);
    }
    std::puts(
        "\nEach huge page's first touch (fault, clear, fill) as the default fill judged it:\n");
    std::puts("| regime | runs | fast pages | fast median ms | fast p99 ms | slow pages "
              "| slow median ms | runs that fell back |");
    std::puts("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |");
    print_survey("alternating", touches[0]);
    if (cold_rounds > 0) {
        print_survey("cold", touches[1]);
    }
    return 0;
}
