// The CPUs the benchmark runs on and its time there: the affinity set, pinning, the host's
// steal on a CPU, the monotonic clock and idling.
#include "cpus.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sched.h>
#include <span>
#include <string>
#include <unistd.h>

std::vector<int> whole_run::affinity_cpus()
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

bool whole_run::pin_to(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<std::size_t>(cpu), &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

double whole_run::steal_ms(int cpu)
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

double whole_run::now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void whole_run::idle(double seconds)
{
    const auto whole = static_cast<time_t>(seconds);
    timespec left{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
