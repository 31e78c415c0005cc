// Times whole runs of programs, interleaved round by round so that a noisy moment of a shared
// machine falls on every program alike, and prints each one's median and 95th-percentile wall
// time and peak resident memory against the first program, the baseline.
//
//   whole_run ROUNDS BASELINE PROGRAM...
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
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
    double p95_ms;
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

// Nearest rank: the smallest value with at least p of all values at or below it.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

summary summarize(const std::vector<sample>& samples)
{
    std::vector<double> walls;
    long maxrss = 0;
    for (const sample& s : samples) {
        walls.push_back(s.wall_ms);
        maxrss = std::max(maxrss, s.maxrss_kib);
    }
    return {percentile(walls, 0.5), percentile(walls, 0.95), maxrss};
}

std::string base_name(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::span<char*> args{argv, static_cast<std::size_t>(argc)};
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: whole_run ROUNDS BASELINE PROGRAM...\n");
        return 2;
    }
    const long rounds = std::strtol(args[1], nullptr, 10);
    if (rounds < 1) {
        std::fprintf(stderr, "whole_run: ROUNDS must be a positive number\n");
        return 2;
    }
    const int dev_null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (dev_null < 0) {
        std::perror("whole_run: /dev/null");
        return 1;
    }

    const std::span<char*> programs = args.subspan(2);
    std::vector<std::vector<sample>> samples(programs.size());
    for (char* program : programs) {  // warm the page cache, untimed
        sample ignored{};
        if (!run_once(program, dev_null, ignored)) {
            return 1;
        }
    }
    for (long round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < programs.size(); ++i) {
            sample s{};
            if (!run_once(programs[i], dev_null, s)) {
                return 1;
            }
            samples[i].push_back(s);
        }
    }

    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf(
        "%ld interleaved runs each; a peak RSS below this launcher's %ld KiB reads as it\n\n",
        rounds, self.ru_maxrss);
    const summary base = summarize(samples[0]);
    std::puts("| program | median ms | p95 ms | peak RSS KiB "
              "| median ratio | p95 ratio | RSS delta KiB |");
    std::puts("| --- | ---: | ---: | ---: | ---: | ---: | ---: |");
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const summary s = summarize(samples[i]);
        std::printf("| %s | %.2f | %.2f | %ld | %.3f | %.3f | %+ld |\n",
                    base_name(programs[i]).c_str(), s.median_ms, s.p95_ms, s.maxrss_kib,
                    s.median_ms / base.median_ms, s.p95_ms / base.p95_ms,
                    s.maxrss_kib - base.maxrss_kib);
    }
    return 0;
}
