// The inference routine: its report and result for each kind of count, and what it writes.
#include "board_memory.hpp"
#include "buffer_fill.hpp"
#include "capture.hpp"
#include "case_name.hpp"
#include "environment.hpp"
#include "iot_llm_sim.hpp"
#include "report_text.hpp"
#include "sanitized.hpp"
#include "smaps.hpp"
#include "token_buffer.hpp"
#include "transparent_huge_pages.hpp"
#include "under_memcheck.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using iot_llm_sim::fill_token_blocks;
using iot_llm_sim::token_block_bytes;
using iot_llm_sim::token_buffer_bytes;

constexpr std::int32_t contract_max = 2'097'151;
constexpr std::int32_t contract_min = -2'097'152;
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();

// The size on each ABI: a 64-bit size_t holds every product; a 32-bit one not every product,
// and there the count gets no size at all.
struct size_case {
    std::int32_t count;
    std::optional<std::uint64_t> bytes_64;
    std::optional<std::uint64_t> bytes_32;

    friend void PrintTo(const size_case& c, std::ostream* os) { *os << c.count << " tokens"; }
};

constexpr std::optional<std::uint64_t> unfit = std::nullopt;

class TokenBufferBytes : public testing::TestWithParam<size_case> {};

TEST_P(TokenBufferBytes, IsCountTimesBlockWithNegativesWrappedWhereSizeHoldsIt)
{
    const size_case& c = GetParam();
    static_assert(sizeof(std::size_t) == 8 || sizeof(std::size_t) == 4,
                  "a size_t of 32 or 64 bits");
    const std::optional<std::uint64_t> expected =
        sizeof(std::size_t) == 8 ? c.bytes_64 : c.bytes_32;
    const std::optional<std::size_t> bytes = token_buffer_bytes(c.count);
    ASSERT_EQ(bytes.has_value(), expected.has_value());
    if (bytes && expected) {
        EXPECT_EQ(*bytes, *expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, TokenBufferBytes,
    testing::Values(size_case{24000, 24'576'000, 24'576'000}, size_case{1, 1024, 1024},
                    size_case{0, 0, 0}, size_case{-1, 18'446'744'073'709'550'592U, unfit},
                    size_case{contract_max, 2'147'482'624, 2'147'482'624},
                    size_case{contract_min, 18'446'744'071'562'067'968U, unfit},
                    // Past the contract a 32-bit product would overflow; the size must not.
                    size_case{contract_max + 1, 2'147'483'648, 2'147'483'648},
                    // The last count whose size a 32-bit size_t holds, and the first it does not,
                    // which would wrap to 0 bytes.
                    size_case{4'194'303, 4'294'966'272, 4'294'966'272},
                    size_case{4'194'304, 4'294'967'296, unfit},
                    size_case{int32_max, 2'199'023'254'528, unfit},
                    size_case{int32_min, 18'446'741'874'686'296'064U, unfit}));

struct report_case {
    const char* name = "";
    std::int32_t count = 0;
    bool completes = false;
    std::string report{};

    friend void PrintTo(const report_case& c, std::ostream* os) { *os << c.name; }
};

const std::string refused = "Memory allocation failed!\n";

class SimulateLlmInference : public testing::TestWithParam<report_case> {};

TEST_P(SimulateLlmInference, ReportsAndReturnsWhetherItCompleted)
{
    const report_case& c = GetParam();
    // A board without the memory for the whole buffer is left the size that the report names.
    const std::optional<std::size_t> bytes = iot_llm_sim::token_buffer_bytes(c.count);
    if (c.completes && bytes) {
        if (const std::string short_of = memory_short_of(*bytes); !short_of.empty()) {
            EXPECT_NE(c.report.find(" using " + std::to_string(*bytes) + " bytes\n"),
                      std::string::npos);
            GTEST_SKIP() << short_of << ": the size was checked, not the run";
        }
    }
    const captured_stdout r = capture_stdout([&c] { return simulate_llm_inference(c.count); });
    EXPECT_EQ(r.result, c.completes);
    EXPECT_EQ(r.written, c.report);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, SimulateLlmInference,
    testing::Values(report_case{.name = "Run",
                                .count = 24000,
                                .completes = true,
                                .report = started("24000") + completed("24000", "24576000")},
                    report_case{.name = "One",
                                .count = 1,
                                .completes = true,
                                .report = started("1") + completed("1", "1024")},
                    report_case{.name = "UnderAHugePage",
                                .count = 2047,
                                .completes = true,
                                .report = started("2047") + completed("2047", "2096128")},
                    report_case{.name = "OneHugePage",
                                .count = 2048,
                                .completes = true,
                                .report = started("2048") + completed("2048", "2097152")},
                    report_case{.name = "Zero",
                                .count = 0,
                                .completes = true,
                                .report = started("0") + completed("0", "0")},
                    report_case{.name = "MinusOne",
                                .count = -1,
                                .completes = false,
                                .report = started("-1") + refused},
                    report_case{.name = "ContractMax",
                                .count = contract_max,
                                .completes = true,
                                .report = started("2097151") + completed("2097151", "2147482624")},
                    report_case{.name = "ContractMin",
                                .count = contract_min,
                                .completes = false,
                                .report = started("-2097152") + refused},
                    report_case{.name = "BelowContract",
                                .count = int32_min,
                                .completes = false,
                                .report = started("-2147483648") + refused}),
    case_name{});

// Takes every block the allocator still grants, largest first, so that at last it refuses even
// malloc(0). Nothing is released: the child that does it ends. Each block is kept in a volatile,
// so that the optimizer cannot take a request for granted.
bool use_up_heap()
{
    const void* volatile block = nullptr;
    for (std::size_t bytes = std::size_t{1} << 20; bytes != 0; bytes /= 2) {
        bool granted = true;
        while (granted) {
            // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
            block = std::malloc(bytes);
            granted = block != nullptr;
        }
    }
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
    block = std::malloc(0);
    return block == nullptr;
}

struct exhausted_case {
    const char* name = "";
    std::int32_t count = 0;
    bool used_up = false;  // every request refused, malloc(0)'s too; else 8 MiB of room left
    bool completes = false;
    std::string report{};

    friend void PrintTo(const exhausted_case& c, std::ostream* os) { *os << c.name; }
};

class SimulateLlmInferenceExhaustedHeap : public testing::TestWithParam<exhausted_case> {};

// The child's status says whether the call completed (0) or not (1), or that the heap could not
// be used up (2).
TEST_P(SimulateLlmInferenceExhaustedHeap, ReportsAndReturnsWhetherItCompleted)
{
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << forked_under_memcheck << "a refusal is checked in-process with count -1";
    }
    if (!address_space_limit_holds()) {
        GTEST_SKIP() << "a lowered RLIMIT_AS does not refuse allocations here (qemu-user ignores "
                        "it); a refusal is checked in-process with count -1";
    }
    const exhausted_case& c = GetParam();
    if (c.used_up && address_sanitized) {
        GTEST_SKIP() << "the sanitizers' allocator ends the process, rather than refuse, once it "
                        "cannot map memory of its own";
    }
    const child_result r = run_in_child({.target = out_target::pipe}, [&c] {
        limit_address_space_growth(8UL << 20);
        if (c.used_up && !use_up_heap()) {
            return 2;
        }
        const bool completed = simulate_llm_inference(c.count);
        std::fflush(stdout);
        return completed ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    ASSERT_NE(WEXITSTATUS(r.status), 2) << "the heap was not used up";
    EXPECT_EQ(WEXITSTATUS(r.status), c.completes ? 0 : 1);
    EXPECT_EQ(r.out, c.report);
    EXPECT_EQ(r.err, "");
}

// No bytes need no memory: a count of 0 completes whatever the heap holds.
INSTANTIATE_TEST_SUITE_P(Heaps, SimulateLlmInferenceExhaustedHeap,
                         testing::Values(exhausted_case{.name = "NoRoomForTheBuffer",
                                                        .count = 24000,
                                                        .completes = false,
                                                        .report = started("24000") + refused},
                                         exhausted_case{.name = "ZeroTokensWithTheHeapUsedUp",
                                                        .count = 0,
                                                        .used_up = true,
                                                        .completes = true,
                                                        .report = started("0") +
                                                                  completed("0", "0")}),
                         case_name{});

// A caller's process keeps nothing of the routine: no huge-page advice outlives a call, even once
// the allocator serves the buffer from the heap the caller goes on using.
TEST(SimulateLlmInferenceInItsCaller, LeavesNoAdviceOnAnyMapping)
{
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << forked_under_memcheck << "the other builds check this";
    }
    // Without them no advice can be left anywhere, and smaps shows none of it either.
    if (transparent_huge_page_mode().empty()) {
        GTEST_SKIP() << no_transparent_huge_pages;
    }
    if (!smaps_shows_this_process_advice()) {
        GTEST_SKIP() << smaps_without_advice;
    }
    if (allocator_gives_advice()) {
        GTEST_SKIP() << allocator_advice;
    }
    const child_result r = run_in_child({.target = out_target::pipe}, [] {
        const std::array<std::int32_t, 4> counts{24000, 12000, 24000, 3000};
        if (!std::ranges::all_of(counts, simulate_llm_inference)) {
            return 2;
        }
        const std::string flagged = mappings_flagged("hg");
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the child's only report
        std::fprintf(stderr, "%s", flagged.c_str());
        return flagged.empty() ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << "advice left on:\n" << r.err;
}

// Threads that call the routine at once each get a block of their own or one from a heap; the
// advice is decided from the block itself, so none lands on a heap that outlives the call.
TEST(SimulateLlmInferenceInThreads, LeavesNoAdviceOnAnyMapping)
{
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << forked_under_memcheck << "the other builds check this";
    }
    if (address_sanitized) {
        GTEST_SKIP()
            << "the sanitizers' shadow memory takes advice of its own as blocks come and go";
    }
    if (transparent_huge_page_mode().empty()) {
        GTEST_SKIP() << no_transparent_huge_pages;
    }
    if (!smaps_shows_this_process_advice()) {
        GTEST_SKIP() << smaps_without_advice;
    }
    if (allocator_gives_advice()) {
        GTEST_SKIP() << allocator_advice;
    }
    const child_result r = run_in_child({.target = out_target::file}, [] {
        // The C library keeps the stacks of threads that ended, with whatever flags it gave them:
        // threads that do nothing put them in place before the flags are taken.
        std::vector<std::thread> idle_threads(4);
        std::generate(idle_threads.begin(), idle_threads.end(), [] { return std::thread{[] {}}; });
        for (std::thread& thread : idle_threads) {
            thread.join();
        }
        const std::string flagged_before = mappings_flagged("hg") + mappings_flagged("nh");
        constexpr int calls = 50;
        bool all_completed = true;
        std::mutex result;
        const std::array<std::int32_t, 4> counts{24000, 2048, 24000, 2048};
        std::vector<std::thread> threads;
        std::transform(counts.begin(), counts.end(), std::back_inserter(threads),
                       [&all_completed, &result](std::int32_t count) {
                           return std::thread{[count, &all_completed, &result] {
                               bool completed = true;
                               for (int call = 0; call < calls; ++call) {
                                   completed = simulate_llm_inference(count) && completed;
                               }
                               const std::lock_guard<std::mutex> lock{result};
                               all_completed = all_completed && completed;
                           }};
                       });
        for (std::thread& thread : threads) {
            thread.join();
        }
        const std::string flagged = mappings_flagged("hg") + mappings_flagged("nh");
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the child's only report
        std::fprintf(stderr, "before:\n%safter:\n%s", flagged_before.c_str(), flagged.c_str());
        // cppcheck-suppress knownConditionTrueFalse ; it takes both reads of smaps as one
        return !all_completed ? 2 : flagged == flagged_before ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << "advice left on:\n" << r.err;
}

// A byte of the fill whose value is worked out by hand, not by the rule the test checks.
struct landmark {
    std::size_t offset;
    unsigned char value;
};

struct fill_case {
    std::int32_t count;
    std::vector<landmark> landmarks;
    std::size_t first_block = 0;  // the buffer's first block's index in the whole

    friend void PrintTo(const fill_case& c, std::ostream* os)
    {
        *os << c.count << " tokens from block " << c.first_block;
    }
};

// The buffer is followed by guard bytes that no fill may touch, and starts out with none of the
// values a fill writes.
class FillTokenBlocks : public testing::TestWithParam<fill_case> {
protected:
    static constexpr std::size_t guard_bytes = 64;
    static constexpr unsigned char untouched = 0xA5;

    static std::vector<unsigned char> filled(std::int32_t count, std::size_t first_block)
    {
        // NOLINTNEXTLINE(bugprone-unchecked-optional-access): value() throws, failing the test
        const std::size_t bytes = token_buffer_bytes(count).value();
        std::vector<unsigned char> memory(bytes + guard_bytes, untouched);
        fill_token_blocks({memory.data(), bytes}, first_block);
        return memory;
    }
};

TEST_P(FillTokenBlocks, EveryBlockHoldsItsIndexModulo256AndNothingElseIsWritten)
{
    const fill_case& c = GetParam();
    const std::vector<unsigned char> memory = filled(c.count, c.first_block);
    const std::size_t bytes = memory.size() - guard_bytes;
    for (const landmark& l : c.landmarks) {
        EXPECT_EQ(memory.at(l.offset), l.value) << "at offset " << l.offset;
    }
    for (std::size_t i = 0; i < bytes; ++i) {
        ASSERT_EQ(memory[i], (c.first_block + i / token_block_bytes) % 256) << "at offset " << i;
    }
    for (std::size_t i = bytes; i < memory.size(); ++i) {
        ASSERT_EQ(memory[i], untouched) << "written past the buffer at offset " << i;
    }
}

// The pattern wraps every 256 blocks: block 255 holds 0xFF, block 256 0x00 again.
INSTANTIATE_TEST_SUITE_P(
    Counts, FillTokenBlocks,
    testing::Values(fill_case{24000,
                              {{0, 0x00},
                               {1023, 0x00},
                               {1024, 0x01},
                               {261'120, 0xFF},
                               {262'143, 0xFF},
                               {262'144, 0x00},
                               {24'574'976, 0xBF},  // block 23999, the last
                               {24'575'999, 0xBF}}},
                    fill_case{257, {{261'120, 0xFF}, {262'144, 0x00}, {263'167, 0x00}}},
                    fill_case{256, {{261'120, 0xFF}, {262'143, 0xFF}}},
                    fill_case{1, {{0, 0x00}, {1023, 0x00}}}, fill_case{0, {}},
                    // A part of the whole, as the fill writes one huge page at a time.
                    fill_case{300, {{0, 0xC8}, {56'320, 0xFF}, {57'344, 0x00}}, 200}),
    [](const testing::TestParamInfo<fill_case>& row) {
        return std::to_string(row.param.count) +
               (row.param.first_block == 0 ? "" : "From" + std::to_string(row.param.first_block));
    });

// The fill goes up the buffer: where one of its pages cannot be written, the fill stops there,
// having written every block before that page and none after it. The mapping is shared, so that
// what the child wrote before it died is seen here.
TEST(FillTokenBlocksInterrupted, HasWrittenTheBlocksBeforeAnUnwritablePageAndNoneAfter)
{
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << forked_under_memcheck << "the other builds check this";
    }
    constexpr unsigned char untouched = 0xA5;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t bytes = 3 * page;
    void* mapping =
        // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes no descriptor: -1
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    const std::span<unsigned char> memory{static_cast<unsigned char*>(mapping), bytes};
    std::ranges::fill(memory, untouched);
    const child_result r = run_in_child({.target = out_target::pipe}, [memory, page] {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (::mprotect(memory.subspan(page).data(), page, PROT_READ) != 0) {
            return 2;
        }
        fill_token_blocks(memory, 0);
        return 0;
    });
    EXPECT_FALSE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
        << "the fill wrote a page it could not write";
    EXPECT_FALSE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 2) << "mprotect failed";
    const std::span<const unsigned char> before = memory.first(page);
    const std::span<const unsigned char> after = memory.last(page);
    for (std::size_t i = 0; i < page; ++i) {
        ASSERT_EQ(before[i], i / token_block_bytes % 256) << "before the page, at offset " << i;
    }
    EXPECT_EQ(std::ranges::count(after, untouched), static_cast<std::ptrdiff_t>(page))
        << "the fill wrote past the page it could not write";
    ::munmap(mapping, bytes);
}

}  // namespace
