// The whole-run benchmark's statistics against values worked out by hand.
#include "statistics.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

namespace {

using namespace whole_run;

struct percentile_case {
    std::vector<double> sorted;
    std::size_t per_mille;
    double value;
    bool supported;
};

// Nearest rank: the ceil(p n)-th value; shown only with two values above it.
class Percentile : public testing::TestWithParam<percentile_case> {};

TEST_P(Percentile, IsTheNearestRankAndShownWithTwoAbove)
{
    const percentile_case& c = GetParam();
    EXPECT_DOUBLE_EQ(percentile(c.sorted, c.per_mille), c.value);
    EXPECT_EQ(supported(c.sorted.size(), c.per_mille), c.supported);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Percentile,
    testing::Values(
        // n = 1: every percentile is the one value, and none is shown.
        percentile_case{{7}, 500, 7, false}, percentile_case{{7}, 0, 7, false},
        // Odd n: the middle one, with two above it.
        percentile_case{{1, 2, 3, 4, 5}, 500, 3, true},
        // Even n: the lower middle value, ceil(0.5 * 4) = 2.
        percentile_case{{1, 2, 3, 4}, 500, 2, true},
        // Ties: the value, whichever of the equal ones the rank lands on.
        percentile_case{{1, 2, 2, 2, 9}, 750, 2, false},
        // p90 of 20: rank 18, two above; of 19: rank ceil(17.1) = 18, one above.
        percentile_case{
            {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 900, 18, true},
        percentile_case{
            {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 900, 18, false},
        // The maximum and the minimum.
        percentile_case{{1, 2, 3}, 1000, 3, false}, percentile_case{{1, 2, 3}, 0, 1, true}));

TEST(Median, OfAnEvenCountIsTheLowerMiddleValue)
{
    EXPECT_DOUBLE_EQ(median(std::vector<double>{10, 20}), 10);
    EXPECT_DOUBLE_EQ(median(std::vector<double>{1, 5, 6, 100}), 5);
    EXPECT_DOUBLE_EQ(median(std::vector<double>{4}), 4);
}

struct interval_rank_case {
    std::size_t n;
    std::size_t rank;
};

// The largest j with P(Binomial(n, 1/2) < j) <= 0.025: 1/32 > 0.025 leaves n = 5 without one;
// n = 6 has 1/64; n = 9: 10/512 <= 0.025 < 46/512; n = 20: 21700/2^20 <= 0.025 < 60460/2^20.
class MedianIntervalRank : public testing::TestWithParam<interval_rank_case> {};

TEST_P(MedianIntervalRank, IsTheBinomialTailsRank)
{
    EXPECT_EQ(median_interval_rank(GetParam().n), GetParam().rank);
}

INSTANTIATE_TEST_SUITE_P(Cases, MedianIntervalRank,
                         testing::Values(interval_rank_case{0, 0}, interval_rank_case{1, 0},
                                         interval_rank_case{5, 0}, interval_rank_case{6, 1},
                                         interval_rank_case{8, 1}, interval_rank_case{9, 2},
                                         interval_rank_case{10, 2}, interval_rank_case{20, 6},
                                         interval_rank_case{100, 40}));

TEST(MedianInterval, TakesTheValuesAtTheRankFromEitherEnd)
{
    const std::optional<interval> i =
        median_interval(std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9});
    ASSERT_TRUE(i.has_value());
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): ASSERT_TRUE above returns where empty
    const interval& got = *i;
    EXPECT_DOUBLE_EQ(got.low, 2);
    EXPECT_DOUBLE_EQ(got.high, 8);
    EXPECT_FALSE(median_interval(std::vector<double>{1, 2, 3, 4, 5}).has_value());
    // Ties bound it as they are.
    const std::optional<interval> tied = median_interval(std::vector<double>{3, 3, 3, 3, 3, 3});
    ASSERT_TRUE(tied.has_value());
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): ASSERT_TRUE above returns where empty
    const interval& tied_got = *tied;
    EXPECT_DOUBLE_EQ(tied_got.low, 3);
    EXPECT_DOUBLE_EQ(tied_got.high, 3);
}

struct ratio_case {
    std::vector<double> a;
    std::vector<double> b;
    double ratio;
    double low;
    double high;
};

// The estimate is the ratio of the medians. Constant samples leave the bootstrap nothing to
// vary; {1, 3} over {1}: a resample's median is 3 only where both draws are 3, one in four, so
// of 2000 the 50th smallest is 1 and the 50th largest 3.
class MedianRatio : public testing::TestWithParam<ratio_case> {};

TEST_P(MedianRatio, IsTheMediansRatioWithinItsBootstrap)
{
    const ratio_case& c = GetParam();
    std::mt19937_64 random{1};  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same draws each run
    const ratio_estimate r = median_ratio(c.a, c.b, random);
    EXPECT_DOUBLE_EQ(r.ratio, c.ratio);
    EXPECT_DOUBLE_EQ(r.within.low, c.low);
    EXPECT_DOUBLE_EQ(r.within.high, c.high);
}

INSTANTIATE_TEST_SUITE_P(Cases, MedianRatio,
                         testing::Values(ratio_case{{2, 2, 2}, {1, 1, 1}, 2, 2, 2},
                                         ratio_case{{5}, {2}, 2.5, 2.5, 2.5},
                                         ratio_case{{1, 3}, {1}, 1, 1, 3},
                                         ratio_case{{1}, {1, 4}, 1, 0.25, 1}));

struct box_case {
    std::vector<double> sorted;
    box expected;
};

// Quartiles by nearest rank; whiskers at the farthest values within 1.5 boxes of them.
class Box : public testing::TestWithParam<box_case> {};

TEST_P(Box, SpansTheQuartilesAndReachesOneAndAHalfBoxes)
{
    const box b = box_of(GetParam().sorted);
    const box& e = GetParam().expected;
    EXPECT_DOUBLE_EQ(b.low_whisker, e.low_whisker);
    EXPECT_DOUBLE_EQ(b.p25, e.p25);
    EXPECT_DOUBLE_EQ(b.median, e.median);
    EXPECT_DOUBLE_EQ(b.p75, e.p75);
    EXPECT_DOUBLE_EQ(b.high_whisker, e.high_whisker);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Box,
    testing::Values(
        // n = 1: all five are the one value.
        box_case{{4}, {4, 4, 4, 4, 4}},
        // p25 = 2 (rank 2), p75 = 4 (rank 4), reach 3: 100 lies past 7, 1 within -1.
        box_case{{1, 2, 3, 4, 100}, {1, 2, 3, 4, 4}},
        // Even n: ranks 1, 2 and 3 of 4; a reach of 7.5 takes in 0 and 7.
        box_case{{0, 3, 5, 7}, {0, 0, 3, 5, 7}},
        // Ties: a box of no width keeps only its own value.
        box_case{{-9, 2, 2, 2, 2, 2, 2, 9}, {2, 2, 2, 2, 2}}));

struct window_case {
    std::vector<bool> flags;
    std::size_t window;
    std::size_t most;
};

class MostInWindow : public testing::TestWithParam<window_case> {};

TEST_P(MostInWindow, CountsTheMostSetInAnyWindow)
{
    EXPECT_EQ(most_in_window(GetParam().flags, GetParam().window), GetParam().most);
}

INSTANTIATE_TEST_SUITE_P(Cases, MostInWindow,
                         testing::Values(window_case{{}, 3, 0}, window_case{{true, true}, 3, 2},
                                         window_case{{true, false, true, true, false, true}, 3, 2},
                                         window_case{{true, false, false, false, true, true}, 3, 2},
                                         window_case{{false, true, true, true, false}, 3, 3},
                                         window_case{{true, false, false, true}, 1, 1}));

}  // namespace
