// The survey's line as the first-touch program writes it and the whole-run benchmark reads it.
#include "first_touch_line.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string written(const first_touch::line& run)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::tmpfile(), &std::fclose};
    EXPECT_TRUE(first_touch::write_line(file.get(), run));
    EXPECT_EQ(std::fseek(file.get(), 0, SEEK_SET), 0);
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    return text;
}

TEST(FirstTouchLine, ReadsBackWhatWasWritten)
{
    const first_touch::line run{20, true, 31337, {{900, 40}, {5, 0}, {123456789012, 7}}};
    const std::string text = written(run);
    EXPECT_EQ(text, "slow_ratio 20 fell_back 1 release_ns 31337 pages 900/40 5/0 123456789012/7\n");
    const std::optional<first_touch::line> read = first_touch::parse_line(text);
    ASSERT_TRUE(read.has_value());
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): ASSERT_TRUE above returns where empty
    const first_touch::line& got = *read;
    EXPECT_EQ(got.slow_ratio, 20);
    EXPECT_TRUE(got.fell_back);
    EXPECT_EQ(got.release_ns, 31337);
    ASSERT_EQ(got.pages.size(), 3U);
    EXPECT_EQ(got.pages[2].fault_ns, 123456789012);
    EXPECT_EQ(got.pages[2].fill_ns, 7);
}

TEST(FirstTouchLine, WithNoPagesReadsBackEmpty)
{
    const std::optional<first_touch::line> read =
        first_touch::parse_line(written({20, false, 0, {}}));
    ASSERT_TRUE(read.has_value());
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): ASSERT_TRUE above returns where empty
    const first_touch::line& got = *read;
    EXPECT_FALSE(got.fell_back);
    EXPECT_TRUE(got.pages.empty());
}

TEST(FirstTouchLine, RefusesAnotherProgramsOutput)
{
    EXPECT_FALSE(first_touch::parse_line("").has_value());
    EXPECT_FALSE(first_touch::parse_line("Memory allocation failed!\n").has_value());
    EXPECT_FALSE(first_touch::parse_line("slow_ratio 20 fell_back 1 pages 1/2\n").has_value());
}

// Slow is over the ratio times the fill, not at it.
TEST(FirstTouchLine, CallsAPageSlowPastTheRatio)
{
    const first_touch::line run{20, false, 0, {}};
    EXPECT_FALSE(first_touch::slow({200, 10}, run));
    EXPECT_TRUE(first_touch::slow({201, 10}, run));
    EXPECT_TRUE(first_touch::slow({1, 0}, run));
}

}  // namespace
