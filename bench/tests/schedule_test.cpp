// The schedule's rounds as they run: the runs a round holds, as runs_per_round counts them for
// the progress line and the load's time limit, and a failed run ending the regime.
#include "cpus.hpp"
#include "schedule.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <numeric>
#include <string>
#include <unistd.h>

namespace {

using namespace whole_run;

struct schedule_case {
    const char* name;
    bool after_baseline;
    long rounds;
    std::size_t programs;  // the baseline and the floor among them
};

class Measure : public testing::TestWithParam<schedule_case> {};

// Every program is /bin/true: only the count and the order of the runs are under test.
TEST_P(Measure, RunsWhatRunsPerRoundCounts)
{
    const schedule_case& c = GetParam();
    char* const path = const_cast<char*>("/bin/true");  // NOLINT: posix_spawn's argv type
    const int cpu = affinity_cpus().at(0);
    bench_setup setup{std::vector<program>(c.programs, program{path, {}, "true"}),
                      {program{path, {}, "huge"}, program{path, {}, "small"}},
                      cpu,
                      {},
                      open("/dev/null", O_WRONLY | O_CLOEXEC),
                      std::mt19937_64{7}};  // NOLINT(cert-msc32-c,cert-msc51-cpp): any order
    ASSERT_GE(setup.dev_null, 0);
    setup.shown.last_shown_ms = now_ms();
    const regime r{c.name, "", load_kind::none, c.after_baseline, 0, c.rounds};
    const runs_by_program runs = measure(r, setup);
    close(setup.dev_null);

    ASSERT_EQ(runs.size(), c.programs + 2);
    const std::size_t all =
        std::accumulate(runs.begin(), runs.end(), std::size_t{0},
                        [](std::size_t n, const auto& one) { return n + one.size(); });
    EXPECT_EQ(static_cast<long>(all), c.rounds * runs_per_round(r, setup));
    // Where each run follows the baseline's, the baseline runs once for each other run.
    const auto others = static_cast<long>(c.programs + 1);
    EXPECT_EQ(static_cast<long>(runs[0].size()), c.after_baseline ? c.rounds * others : c.rounds);
    for (std::size_t i = 1; i < runs.size(); ++i) {
        EXPECT_EQ(static_cast<long>(runs[i].size()), c.rounds) << "program " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Measure,
                         testing::Values(schedule_case{"warm", false, 1, 2},
                                         schedule_case{"warm", false, 3, 4},
                                         schedule_case{"alternating", true, 1, 2},
                                         schedule_case{"alternating", true, 3, 4}),
                         [](const auto& test) {
                             return std::string{test.param.name} + "_" +
                                    std::to_string(test.param.rounds) + "_rounds";
                         });

TEST(Measure, EndsTheRegimeAtARunThatFails)
{
    char* const path = const_cast<char*>("/bin/false");  // NOLINT: posix_spawn's argv type
    bench_setup setup{{program{path, {}, "false"}, program{path, {}, "false"}},
                      {program{path, {}, "huge"}, program{path, {}, "small"}},
                      affinity_cpus().at(0),
                      {},
                      open("/dev/null", O_WRONLY | O_CLOEXEC),
                      std::mt19937_64{7}};  // NOLINT(cert-msc32-c,cert-msc51-cpp): any order
    ASSERT_GE(setup.dev_null, 0);
    setup.shown.last_shown_ms = now_ms();
    EXPECT_TRUE(measure({"warm", "", load_kind::none, false, 0, 2}, setup).empty());
    close(setup.dev_null);
}

}  // namespace
