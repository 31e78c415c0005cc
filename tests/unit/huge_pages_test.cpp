// Where the buffer's pages come from: the huge-page size, which blocks get advice, and the fill
// that judges the first huge pages and moves the rest to small pages after a slow one, with the
// same bytes either way.
#include "board_memory.hpp"
#include "buffer_fill.hpp"
#include "capture.hpp"
#include "case_name.hpp"
#include "environment.hpp"
#include "huge_pages.hpp"
#include "smaps.hpp"
#include "token_buffer.hpp"

#include <cstdint>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <malloc.h>
#include <optional>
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

using iot_llm_sim::fill_token_buffer;
using iot_llm_sim::huge_page_bytes;
using iot_llm_sim::page_judge;
using iot_llm_sim::token_block_bytes;
using iot_llm_sim::token_buffer;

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

// A buffer as the program allocates and advises it.
token_buffer advised_buffer(std::size_t bytes)
{
    return iot_llm_sim::allocate_advised_buffer(bytes);
}

// `tokens` as many huge pages' worth here as they are with 2 MiB huge pages; none where that is
// beyond the routine's contract (512 MiB huge pages).
std::optional<std::int32_t> tokens_at_this_huge_page(std::int32_t tokens)
{
    const std::int64_t scaled = std::int64_t{tokens} * std::int64_t(huge_page_bytes() >> 21);
    if (scaled == 0 || scaled > 2'097'151) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(scaled);
}

constexpr const char* huge_pages_too_large = "huge pages here are too large to fill 12 of";

struct advice_case {
    const char* name;
    std::int32_t tokens;  // with 2 MiB huge pages; scaled to this machine's
    bool heap_only;       // glibc told to serve even large blocks from its heap
    bool advised;

    friend void PrintTo(const advice_case& c, std::ostream* os) { *os << c.name; }
};

class AllocateAdvisedBuffer : public testing::TestWithParam<advice_case> {};

// The program's buffer is advised over whole huge pages from its start, whatever the allocator
// holds around it and wherever it ends the block (glibc 2.43 ends this one 4088 bytes past a page
// boundary, 2.41 on one; a block from the heap ends anywhere).
TEST_P(AllocateAdvisedBuffer, AdvisesWholeHugePagesFromTheBlocksStart)
{
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << "memcheck counts a forked child's blocks as not freed";
    }
    if (kernel_huge_page_bytes() == 0) {
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    }
    const advice_case c = GetParam();
    const std::optional<std::int32_t> tokens = tokens_at_this_huge_page(c.tokens);
    if (!tokens) {
        GTEST_SKIP() << huge_pages_too_large;
    }
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): value() throws, failing the test
    const std::size_t buffer_bytes = iot_llm_sim::token_buffer_bytes(*tokens).value();
    if (const std::string short_of = memory_short_of(buffer_bytes); !short_of.empty()) {
        GTEST_SKIP() << short_of;
    }
    const bool smaps_here = smaps_shows_this_process_advice();
    const child_result r = run_in_child({.target = out_target::pipe}, [&c, &tokens, smaps_here] {
        if (c.heap_only) {
            mallopt(M_MMAP_MAX, 0);
        }
        const std::size_t bytes = iot_llm_sim::token_buffer_bytes(*tokens).value();
        const token_buffer buffer = advised_buffer(bytes);
        if (!buffer.block) {
            return 2;
        }
        const std::size_t huge_page = huge_page_bytes();
        const std::uintptr_t start = address_of(buffer.block.get());
        const bool advised =
            start % huge_page == 0 &&
            buffer.advised_bytes == (bytes + huge_page - 1) / huge_page * huge_page &&
            (!smaps_here || has_flag(flags_at(start), "hg"));
        return buffer.advised_bytes == 0 ? 0 : advised ? 1 : 3;
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), c.advised ? 1 : 0)
        << "0: no advice, 1: whole huge pages advised from the start, 2: refused, 3: advice "
           "elsewhere or not in smaps";
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, AllocateAdvisedBuffer,
    testing::Values(
        advice_case{.name = "OwnMapping", .tokens = 24000, .heap_only = false, .advised = true},
        advice_case{.name = "FromTheHeap", .tokens = 24000, .heap_only = true, .advised = true},
        advice_case{
            .name = "UnderAHugePage", .tokens = 2047, .heap_only = false, .advised = false}),
    case_name{});

// What a judged huge page costs in the thread's CPU time, in µs.
struct page_cost {
    std::int64_t fault_us = 400;  // as a page that the host still backs takes here
    std::int64_t fill_us = 100;
};

constexpr page_cost host_backs_anew{.fault_us = 6000, .fill_us = 100};
constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

// The pages as a fill case scripts them: each judged page's costs, and the kernel's answers.
struct scripted_pages {
    std::vector<page_cost> costs{};    // past the end, page_cost{}
    std::size_t refused_from = never;  // the first page whose fault the kernel refuses
    std::size_t judged = iot_llm_sim::judged_huge_pages;  // how many the judge may judge
    // Where given: the thread's own CPU clock, and the first fault sleeps instead of faulting.
    std::int64_t first_fault_sleep_ms = 0;
    std::size_t clock_reads = 0;
    std::size_t faults = 0;
    std::int64_t now_us = 0;

    // The judge's clock, which the fill reads once before the first fault, then after each fault
    // and after each fill.
    static std::int64_t clock(void* state)
    {
        auto& pages = *static_cast<scripted_pages*>(state);
        const std::size_t read = pages.clock_reads++;
        if (read != 0) {
            const std::size_t page = (read - 1) / 2;
            const page_cost cost = page < pages.costs.size() ? pages.costs[page] : page_cost{};
            pages.now_us += read % 2 == 1 ? cost.fault_us : cost.fill_us;
        }
        return pages.now_us * 1000;
    }

    // The judge's populate: the real one, so that the pages form as the routine's would.
    static bool populate(std::span<unsigned char> span, void* state)
    {
        auto& pages = *static_cast<scripted_pages*>(state);
        const std::size_t fault = pages.faults++;
        if (fault >= pages.refused_from) {
            return false;
        }
        if (fault == 0 && pages.first_fault_sleep_ms != 0) {
            // tv_nsec is a long, of 32 bits on 32-bit targets.
            const auto nanoseconds = static_cast<long>(pages.first_fault_sleep_ms * 1'000'000);
            const timespec sleep{.tv_sec = 0, .tv_nsec = nanoseconds};
            ::nanosleep(&sleep, nullptr);
            return true;
        }
        iot_llm_sim::populate_for_writing(span);
        return true;
    }

    page_judge judge()
    {
        page_judge judge;
        judge.state = this;
        judge.populate = populate;
        judge.pages = judged;
        if (first_fault_sleep_ms == 0) {
            judge.clock_ns = clock;
        }
        return judge;
    }
};

struct fill_case {
    const char* name;
    scripted_pages pages;
    std::size_t judged_pages;
    bool fell_back;

    friend void PrintTo(const fill_case& c, std::ostream* os) { *os << c.name; }
};

class FillTokenBuffer : public testing::TestWithParam<fill_case> {};

// Whatever the pages cost, the buffer holds the same bytes; after a slow page the rest is on
// small pages.
TEST_P(FillTokenBuffer, WritesTheSameBytesAndMovesTheRestAfterASlowPage)
{
    if (kernel_huge_page_bytes() == 0) {
        GTEST_SKIP() << "no huge-page advice here, so no page is judged";
    }
    const std::optional<std::int32_t> tokens = tokens_at_this_huge_page(24000);
    if (!tokens) {
        GTEST_SKIP() << huge_pages_too_large;
    }
    fill_case c = GetParam();
    // Without this process's smaps the bytes and the judgement are still checked, not the flags.
    const bool smaps_here = smaps_shows_this_process_advice();
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): value() throws, failing the test
    const std::size_t bytes = iot_llm_sim::token_buffer_bytes(*tokens).value();
    if (const std::string short_of = memory_short_of(bytes); !short_of.empty()) {
        GTEST_SKIP() << short_of;
    }
    {
        const token_buffer buffer = advised_buffer(bytes);
        ASSERT_NE(buffer.advised_bytes, 0U);
        const std::uintptr_t begin = address_of(buffer.block.get());
        const iot_llm_sim::fill_outcome outcome = fill_token_buffer(buffer, c.pages.judge());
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
}

class FillUnadvisedBuffer : public testing::TestWithParam<std::int32_t> {};

// Without advice the fill goes a chunk of small pages at a time, each faulted in first: every
// byte as the advised fill writes it, whether the buffer ends on a chunk, inside one, or is under
// a huge page, from a block that starts off a page boundary.
TEST_P(FillUnadvisedBuffer, WritesEveryBlock)
{
    const std::optional<std::int32_t> tokens = tokens_at_this_huge_page(GetParam());
    if (!tokens) {
        GTEST_SKIP() << huge_pages_too_large;
    }
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): value() throws, failing the test
    const std::size_t bytes = iot_llm_sim::token_buffer_bytes(*tokens).value();
    const token_buffer buffer = iot_llm_sim::allocate_token_buffer(bytes, 0);
    ASSERT_TRUE(buffer.block);
    const iot_llm_sim::fill_outcome outcome = fill_token_buffer(buffer, page_judge{});
    EXPECT_EQ(outcome.judged_pages, 0U);
    EXPECT_FALSE(outcome.fell_back);
    std::size_t wrong = bytes;
    for (std::size_t i = 0; i < bytes && wrong == bytes; ++i) {
        if (buffer.block.get()[i] != (i / token_block_bytes) % 256) {
            wrong = i;
        }
    }
    EXPECT_EQ(wrong, bytes) << "the first wrong byte";
}

// In tokens with 2 MiB huge pages: 93.75 chunks of 256 KiB, one huge page, just under one.
INSTANTIATE_TEST_SUITE_P(Sizes, FillUnadvisedBuffer, testing::Values(24000, 2048, 2047));

// `count` fast pages, then `next`.
std::vector<page_cost> fast_then(std::size_t count, std::vector<page_cost> next)
{
    std::vector<page_cost> costs(count);
    costs.insert(costs.end(), next.begin(), next.end());
    return costs;
}

// The buffer takes 12 huge pages, the last partly used. The first 6 are judged, until one is
// slow: when its fault took more than 20 times its fill; the rest stays on huge pages after 6
// fast ones.
INSTANTIATE_TEST_SUITE_P(
    Pages, FillTokenBuffer,
    testing::Values(
        fill_case{.name = "AllFast", .pages = {}, .judged_pages = 6, .fell_back = false},
        // A board's slower memory makes the fault and the fill slow alike.
        fill_case{.name = "SlowBoard",
                  .pages = {.costs = std::vector<page_cost>(12, {2750, 2750})},
                  .judged_pages = 6,
                  .fell_back = false},
        fill_case{.name = "AtTheRatio",
                  .pages = {.costs = std::vector<page_cost>(12, {2000, 100})},
                  .judged_pages = 6,
                  .fell_back = false},
        fill_case{.name = "JustOverTheRatio",
                  .pages = {.costs = {{2001, 100}}},
                  .judged_pages = 1,
                  .fell_back = true},
        fill_case{.name = "HostBacksTheFirst",
                  .pages = {.costs = {host_backs_anew}},
                  .judged_pages = 1,
                  .fell_back = true},
        // The last page judged moves the rest as the first does.
        fill_case{.name = "HostBacksTheSixth",
                  .pages = {.costs = fast_then(5, {host_backs_anew})},
                  .judged_pages = 6,
                  .fell_back = true},
        // The judging ends at the first slow page, whatever comes after it.
        fill_case{.name = "FastAfterSlow",
                  .pages = {.costs = {{}, host_backs_anew, {}, {}}},
                  .judged_pages = 2,
                  .fell_back = true},
        // Past the judged pages a slow one is not seen: the rest stays on huge pages.
        fill_case{.name = "HostBacksTheSeventh",
                  .pages = {.costs = fast_then(6, {host_backs_anew})},
                  .judged_pages = 6,
                  .fell_back = false},
        fill_case{.name = "HostBacksAllPastTheSixth",
                  .pages = {.costs = fast_then(6, std::vector<page_cost>(6, host_backs_anew))},
                  .judged_pages = 6,
                  .fell_back = false},
        // A judge of every page moves the rest after a late slow one, but not after the last,
        // with nothing left to move.
        fill_case{.name = "AllJudgedHostBacksTheNextToLast",
                  .pages = {.costs = fast_then(10, {host_backs_anew}), .judged = 12},
                  .judged_pages = 11,
                  .fell_back = true},
        fill_case{.name = "AllJudgedHostBacksTheLast",
                  .pages = {.costs = fast_then(11, {host_backs_anew}), .judged = 12},
                  .judged_pages = 12,
                  .fell_back = false},
        // Wall time counts what another thread, process or the host took of the CPU meanwhile;
        // the second fault is refused so that only the first is judged.
        fill_case{.name = "LongInWallTimeShortInCpuTime",
                  .pages = {.refused_from = 1, .first_fault_sleep_ms = 200},
                  .judged_pages = 1,
                  .fell_back = false},
        // Kernels before 5.14 cannot fault a page in apart from its fill: nothing is judged.
        fill_case{.name = "FaultRefused",
                  .pages = {.refused_from = 0},
                  .judged_pages = 0,
                  .fell_back = false},
        fill_case{.name = "FaultRefusedAfterTwo",
                  .pages = {.refused_from = 2},
                  .judged_pages = 2,
                  .fell_back = false}),
    case_name{});

}  // namespace
