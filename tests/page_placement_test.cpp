// Where the buffer's pages come from: the huge-page size, which blocks get advice, and the fill
// that moves to small pages after a slow huge page, with the same bytes either way.
#include "capture.hpp"
#include "case_name.hpp"
#include "environment.hpp"
#include "page_placement.hpp"
#include "sanitized.hpp"
#include "smaps.hpp"
#include "token_buffer.hpp"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <malloc.h>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace {

using iot_llm_sim::allocate_token_buffer;
using iot_llm_sim::fill_token_buffer;
using iot_llm_sim::first_touch_judge;
using iot_llm_sim::huge_page_bytes;
using iot_llm_sim::token_block_bytes;
using iot_llm_sim::token_buffer;

// Only glibc's own allocator says how it holds a block; the sanitizers and valgrind replace it.
bool allocator_replaced()
{
    return address_sanitized || RUNNING_ON_VALGRIND != 0;
}

// What the kernel says a transparent huge page is here; 0 where it has none.
std::size_t kernel_huge_page_bytes()
{
    std::ifstream size{"/sys/kernel/mm/transparent_hugepage/hpage_pmd_size"};
    std::size_t bytes = 0;
    size >> bytes;
    return bytes;
}

TEST(HugePageBytes, IsWhatTheKernelMapsWithOnePageTablePage)
{
    const std::size_t kernel = kernel_huge_page_bytes();
    if (kernel == 0) {
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    }
    EXPECT_EQ(huge_page_bytes(), kernel);
    // Each huge page must start a period of the fill's pattern for a page-wise fill to be exact.
    EXPECT_EQ(huge_page_bytes() % (256 * token_block_bytes), 0U);
}

// A block's address, for comparing with the mappings smaps lists.
std::uintptr_t address_of(const unsigned char* block)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): only compared and offset
    return reinterpret_cast<std::uintptr_t>(block);
}

struct advice_case {
    const char* name;
    std::int32_t tokens;
    bool heap_only;  // glibc told to serve even large blocks from its heap
    bool advised;    // with glibc's allocator

    friend void PrintTo(const advice_case& c, std::ostream* os) { *os << c.name; }
};

class AllocateTokenBuffer : public testing::TestWithParam<advice_case> {};

// Advice goes only to a block that is a mapping of its own, which its release unmaps; a block
// carved from a heap that outlives the call gets none, whatever its size.
TEST_P(AllocateTokenBuffer, AdvisesOnlyABlockThatIsAMappingOfItsOwn)
{
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << "memcheck counts a forked child's blocks as not freed";
    }
    if (kernel_huge_page_bytes() == 0) {
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    }
    const advice_case c = GetParam();
    if (c.advised && !smaps_shows_this_process_advice()) {
        GTEST_SKIP() << smaps_without_advice;
    }
    const child_result r = run_in_child({.target = out_target::pipe}, [&c] {
        if (c.heap_only) {
            mallopt(M_MMAP_MAX, 0);
        }
        const std::size_t bytes = iot_llm_sim::token_buffer_bytes(c.tokens).value();
        const token_buffer buffer = allocate_token_buffer(bytes);
        if (!buffer.block) {
            return 2;
        }
        // Whole huge pages, or up to the block's end where its mapping stops short of the last.
        const std::size_t usable = malloc_usable_size(buffer.block.get());
        const bool advised =
            buffer.advised_bytes >= bytes &&
            (buffer.advised_bytes % huge_page_bytes() == 0 || buffer.advised_bytes == usable) &&
            buffer.advised_bytes <= usable &&
            has_flag(flags_at(address_of(buffer.block.get())), "hg");
        return buffer.advised_bytes == 0 ? 0 : advised ? 1 : 3;
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    const bool expected = c.advised && !allocator_replaced();
    EXPECT_EQ(WEXITSTATUS(r.status), expected ? 1 : 0)
        << "0: no advice, 1: the block advised, 2: refused, 3: advice out of the block or not in "
           "smaps";
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, AllocateTokenBuffer,
    testing::Values(
        advice_case{.name = "OwnMapping", .tokens = 24000, .heap_only = false, .advised = true},
        advice_case{.name = "FromTheHeap", .tokens = 24000, .heap_only = true, .advised = false},
        advice_case{
            .name = "UnderAHugePage", .tokens = 2047, .heap_only = false, .advised = false}),
    case_name{});

// A clock for the fill that makes each judged huge page take the next of `page_ms`, in ms.
struct scripted_clock {
    std::vector<std::int64_t> page_ms;
    std::size_t calls = 0;
    std::int64_t now = 0;

    // The judge's clock: `state` is the scripted_clock.
    static std::int64_t read(void* state) { return static_cast<scripted_clock*>(state)->next(); }

    std::int64_t next()
    {
        // The fill reads the clock before and after each page.
        if (calls % 2 == 1 && calls / 2 < page_ms.size()) {
            now += page_ms[calls / 2] * 1'000'000;
        }
        ++calls;
        return now;
    }
};

struct fill_case {
    const char* name;
    std::vector<std::int64_t> page_ms;  // each judged page's time; past the end, fast
    std::size_t judged_pages;
    bool fell_back;

    friend void PrintTo(const fill_case& c, std::ostream* os) { *os << c.name; }
};

class FillTokenBuffer : public testing::TestWithParam<fill_case> {};

// Whatever the pages cost, the buffer holds the same bytes; after a slow page the rest is on
// small pages, and nothing of the advice is left once the buffer is released.
TEST_P(FillTokenBuffer, WritesTheSameBytesAndMovesTheRestAfterASlowPage)
{
    // cppcheck-suppress knownConditionTrueFalse ; it depends on the build and the run
    if (allocator_replaced() || kernel_huge_page_bytes() == 0) {
        GTEST_SKIP() << "no huge-page advice here, so no page is judged";
    }
    const fill_case& c = GetParam();
    // Without this process's smaps the bytes and the judgement are still checked, not the flags.
    const bool smaps_here = smaps_shows_this_process_advice();
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): value() throws, failing the test
    const std::size_t bytes = iot_llm_sim::token_buffer_bytes(24000).value();
    std::uintptr_t begin = 0;
    {
        const token_buffer buffer = allocate_token_buffer(bytes);
        ASSERT_NE(buffer.advised_bytes, 0U);
        begin = address_of(buffer.block.get());
        first_touch_judge judge = iot_llm_sim::measured_judge();
        scripted_clock clock{.page_ms = c.page_ms};
        judge.clock_ns = scripted_clock::read;
        judge.clock_state = &clock;
        const iot_llm_sim::fill_outcome outcome = fill_token_buffer(buffer, judge);
        EXPECT_EQ(outcome.judged_pages, c.judged_pages);
        EXPECT_EQ(outcome.fell_back, c.fell_back);

        std::size_t wrong = bytes;
        for (std::size_t i = 0; i < bytes && wrong == bytes; ++i) {
            if (buffer.block.get()[i] != (i / token_block_bytes) % 256) {
                wrong = i;
            }
        }
        EXPECT_EQ(wrong, bytes) << "the first wrong byte";

        if (smaps_here) {
            const std::uintptr_t rest = begin + c.judged_pages * huge_page_bytes();
            EXPECT_TRUE(has_flag(flags_at(begin), "hg")) << flags_at(begin);
            if (c.fell_back) {
                EXPECT_TRUE(has_flag(flags_at(rest - 1), "hg")) << flags_at(rest - 1);
                EXPECT_TRUE(has_flag(flags_at(rest), "nh")) << flags_at(rest);
            }
            const std::uintptr_t last = begin + bytes - 1;
            EXPECT_TRUE(has_flag(flags_at(last), c.fell_back ? "nh" : "hg")) << flags_at(last);
        }
    }
    if (!smaps_here) {
        GTEST_SKIP() << smaps_without_advice << ": the bytes and the judgement were checked, the "
                     << "pages' advice was not";
    }
    for (const std::string& flags : vm_flags_over(begin, begin + bytes)) {
        EXPECT_FALSE(has_flag(flags, "hg") || has_flag(flags, "nh")) << "left behind: " << flags;
    }
}

// 24000 tokens take 12 huge pages of 2 MiB; a slow page is one over 2 ms.
INSTANTIATE_TEST_SUITE_P(
    Pages, FillTokenBuffer,
    testing::Values(
        fill_case{.name = "AllFast", .page_ms = {}, .judged_pages = 12, .fell_back = false},
        fill_case{.name = "FirstSlow", .page_ms = {5}, .judged_pages = 1, .fell_back = true},
        fill_case{
            .name = "SlowAfterTwoFast", .page_ms = {0, 0, 5}, .judged_pages = 3, .fell_back = true},
        // Half the buffer came fast: the rest is backed by huge pages too.
        fill_case{.name = "SlowAfterHalfFast",
                  .page_ms = {0, 0, 0, 0, 0, 0, 5},
                  .judged_pages = 7,
                  .fell_back = false},
        fill_case{.name = "SlowAfterFiveFast",
                  .page_ms = {0, 0, 0, 0, 0, 5},
                  .judged_pages = 6,
                  .fell_back = true},
        fill_case{.name = "SlowLast",
                  .page_ms = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5},
                  .judged_pages = 12,
                  .fell_back = false}),
    case_name{});

}  // namespace
