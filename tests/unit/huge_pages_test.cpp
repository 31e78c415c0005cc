// Where the buffer's pages come from: the huge-page size, which blocks get advice, and the fill
// that judges each huge page, leaving the rest unadvised after a slow one, with the same
// bytes either way.
#include "board_memory.hpp"
#include "buffer_fill.hpp"
#include "capture.hpp"
#include "case_name.hpp"
#include "environment.hpp"
#include "huge_pages.hpp"
#include "sanitized.hpp"
#include "smaps.hpp"
#include "token_buffer.hpp"
#include "transparent_huge_pages.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace {

using iot_llm_sim::huge_page_bytes;
using iot_llm_sim::token_block_bytes;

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

// Whether this process's huge-page advice is taken: a kernel without transparent huge pages
// refuses it, and so does qemu-user 11 wherever the host has them.
bool advice_taken()
{
    const std::size_t huge_page = huge_page_bytes();
    void* mapping = ::mmap(nullptr, 2 * huge_page, PROT_READ | PROT_WRITE,
                           // cppcheck-suppress invalidFunctionArg
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return false;
    }
    // The mapping's first whole huge page.
    const std::size_t skip =
        (huge_page - address_of(static_cast<unsigned char*>(mapping)) % huge_page) % huge_page;
    const bool taken =
        ::madvise(
            std::span{static_cast<unsigned char*>(mapping), 2 * huge_page}.subspan(skip).data(),
            huge_page, MADV_HUGEPAGE) == 0;
    ::munmap(mapping, 2 * huge_page);
    return taken;
}

constexpr const char* advice_refused =
    "huge-page advice is refused here (no transparent huge pages, or qemu-user 11)";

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

// The first byte of `memory` that is not its block's index mod 256; its size where none.
std::size_t first_wrong_byte(std::span<const unsigned char> memory)
{
    for (std::size_t i = 0; i < memory.size(); ++i) {
        if (memory[i] != (i / token_block_bytes) % 256) {
            return i;
        }
    }
    return memory.size();
}

// `body`'s exit code in a forked child, so that what it does to the allocator and the advice it
// leaves stay there; -1 where the child did not exit.
int exit_code_in_child(const std::function<int()>& body)
{
    const child_result r = run_in_child({.target = out_target::pipe}, body);
    return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

struct advice_case {
    const char* name;
    std::int32_t tokens;  // with 2 MiB huge pages; scaled to this machine's
    bool heap_only;       // glibc told to serve even large blocks from its heap
    bool advised;

    friend void PrintTo(const advice_case& c, std::ostream* os) { *os << c.name; }
};

class AdviseHugePages : public testing::TestWithParam<advice_case> {};

// The program's buffer is advised over whole huge pages from its start, whatever the allocator
// holds around it and wherever it ends the block (glibc 2.43 ends this one 4088 bytes past a page
// boundary, 2.41 on one; a block from the heap ends anywhere); under a huge page, not at all.
TEST_P(AdviseHugePages, CoversWholeHugePagesFromTheBlocksStart)
{
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << "memcheck counts a forked child's blocks as not freed";
    }
    if (kernel_huge_page_bytes() == 0 || !advice_taken()) {
        GTEST_SKIP() << advice_refused;
    }
    if (!smaps_shows_this_process_advice()) {
        GTEST_SKIP() << smaps_without_advice;
    }
    if (allocator_gives_advice()) {
        GTEST_SKIP() << allocator_advice;
    }
    const advice_case c = GetParam();
    const std::optional<std::int32_t> tokens = tokens_at_this_huge_page(c.tokens);
    if (!tokens) {
        GTEST_SKIP() << huge_pages_too_large;
    }
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): value() throws, failing the test
    const std::size_t bytes = iot_llm_sim::token_buffer_bytes(*tokens).value();
    if (const std::string short_of = memory_short_of(bytes); !short_of.empty()) {
        GTEST_SKIP() << short_of;
    }
    const int outcome = exit_code_in_child([&c, bytes] {
        if (c.heap_only) {
            mallopt(M_MMAP_MAX, 0);
        }
        const iot_llm_sim::token_buffer buffer = iot_llm_sim::allocate_token_buffer(bytes, true);
        if (!buffer.granted) {
            return 2;
        }
        if (!buffer.on_huge_page) {
            return 0;
        }
        const std::uintptr_t start = address_of(buffer.block.get());
        const std::size_t huge_page = huge_page_bytes();
        const std::size_t whole = (bytes + huge_page - 1) / huge_page * huge_page;
        if (start % huge_page != 0 ||
            !iot_llm_sim::advise_huge_pages({buffer.block.get(), bytes})) {
            return 3;
        }
        // Past the block the allocator's memory, where mapped, is advised up to the huge page's
        // end, and nothing before the block is.
        const std::string last = flags_at(start + whole - 1);
        const bool advised =
            has_flag(flags_at(start), "hg") && (last == "(not mapped)" || has_flag(last, "hg")) &&
            !has_flag(flags_at(start - 1), "hg") && !has_flag(flags_at(start + whole), "hg");
        return advised ? 1 : 4;
    });
    EXPECT_EQ(outcome, c.advised ? 1 : 0)
        << "0: no advice, 1: whole huge pages advised from the start, 2: refused, 3: unaligned or "
           "advice refused, 4: advice elsewhere, -1: the child did not exit";
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, AdviseHugePages,
    testing::Values(
        advice_case{.name = "OwnMapping", .tokens = 24000, .heap_only = false, .advised = true},
        advice_case{.name = "FromTheHeap", .tokens = 24000, .heap_only = true, .advised = true},
        advice_case{
            .name = "UnderAHugePage", .tokens = 2047, .heap_only = false, .advised = false}),
    case_name{});

struct allocation_case {
    const char* name;
    std::int32_t tokens;  // with 2 MiB huge pages; scaled to this machine's
    bool asks_huge_page;
    bool slack_refused;  // the address space has room for the buffer, not for its alignment
    bool on_huge_page;   // where the build has huge pages

    friend void PrintTo(const allocation_case& c, std::ostream* os) { *os << c.name; }
};

class AllocateTokenBuffer : public testing::TestWithParam<allocation_case> {};

// What an allocation of `bytes` gave, as bits: 1, granted; 2, where it says the buffer starts on
// a huge page, it does; 4, it says so.
int allocation_outcome(std::size_t bytes, bool asks_huge_page)
{
    const iot_llm_sim::token_buffer buffer =
        iot_llm_sim::allocate_token_buffer(bytes, asks_huge_page);
    const bool starts_on_one = address_of(buffer.block.get()) % huge_page_bytes() == 0;
    return (buffer.granted && buffer.block ? 1 : 0) |
           (buffer.on_huge_page == starts_on_one || !buffer.on_huge_page ? 2 : 0) |
           (buffer.on_huge_page ? 4 : 0);
}

// The outcome, where the address space has room for the buffer and not for the alignment's slack.
constexpr int room_held = 8;

// allocation_outcome, with the address space left room for `bytes` and not for the alignment's
// slack; room_held where the heap already holds room for both, which the runner's earlier cases
// may have freed (glibc keeps a large freed block once it has raised its mmap threshold).
int allocation_outcome_without_slack(std::size_t bytes, bool asks_huge_page)
{
    malloc_trim(0);
    limit_address_space_growth(bytes + huge_page_bytes() / 2);
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): freed below
    void* volatile aligned_size = std::malloc(bytes + 2 * huge_page_bytes());
    if (aligned_size != nullptr) {
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        std::free(aligned_size);
        return room_held;
    }
    return allocation_outcome(bytes, asks_huge_page);
}

// The allocation says whether the buffer starts on a huge page, and only where it does; a buffer
// granted plainly in place of a refused aligned one is not.
TEST_P(AllocateTokenBuffer, SaysWhetherTheBufferStartsOnAHugePage)
{
    const allocation_case c = GetParam();
    if (c.slack_refused) {
        if (RUNNING_ON_VALGRIND != 0 || address_sanitized) {
            GTEST_SKIP() << "the allocator is replaced here, and maps its blocks its own way";
        }
        if (!address_space_limit_holds()) {
            GTEST_SKIP() << "a lowered RLIMIT_AS does not refuse allocations here (qemu-user "
                            "ignores it)";
        }
    }
    const std::optional<std::int32_t> tokens = tokens_at_this_huge_page(c.tokens);
    if (!tokens) {
        GTEST_SKIP() << huge_pages_too_large;
    }
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): value() throws, failing the test
    const std::size_t bytes = iot_llm_sim::token_buffer_bytes(*tokens).value();
    if (const std::string short_of = memory_short_of(2 * bytes); !short_of.empty()) {
        GTEST_SKIP() << short_of;
    }
    // A build without huge pages (-DIOT_LLM_SIM_HUGE_PAGES=OFF) puts no buffer on one.
    const bool on_huge_page = c.on_huge_page && iot_llm_sim::huge_page_alignment(bytes) != 0;
    // The limit is lowered in a child, which it ends with.
    const int outcome = !c.slack_refused
                            ? allocation_outcome(bytes, c.asks_huge_page)
                            : exit_code_in_child([&c, bytes] {
                                  return allocation_outcome_without_slack(bytes, c.asks_huge_page);
                              });
    if (outcome == room_held) {
        GTEST_SKIP() << "this runner's heap already holds room for the aligned request, freed by "
                        "the cases before, which no limit takes away";
    }
    EXPECT_EQ(outcome, 1 | 2 | (on_huge_page ? 4 : 0))
        << "1: granted, 2: where it says on a huge page, it is, 4: it says on a huge page; -1: the "
           "child did not exit";
}

INSTANTIATE_TEST_SUITE_P(Requests, AllocateTokenBuffer,
                         testing::Values(allocation_case{.name = "OnAHugePage",
                                                         .tokens = 24000,
                                                         .asks_huge_page = true,
                                                         .slack_refused = false,
                                                         .on_huge_page = true},
                                         allocation_case{.name = "UnderAHugePage",
                                                         .tokens = 2047,
                                                         .asks_huge_page = true,
                                                         .slack_refused = false,
                                                         .on_huge_page = false},
                                         allocation_case{.name = "NotAsked",
                                                         .tokens = 24000,
                                                         .asks_huge_page = false,
                                                         .slack_refused = false,
                                                         .on_huge_page = false},
                                         allocation_case{.name = "AlignmentsSlackRefused",
                                                         .tokens = 24000,
                                                         .asks_huge_page = true,
                                                         .slack_refused = true,
                                                         .on_huge_page = false}),
                         case_name{});

// What a huge page costs in the thread's CPU time, in µs, as the fill case scripts it.
struct page_cost {
    std::int64_t fault_us = 400;  // as a page that the host still backs takes here
    std::int64_t fill_us = 100;
};

constexpr page_cost host_backs_anew{.fault_us = 6000, .fill_us = 100};

// The pages as a fill case scripts them, by their place in the buffer: each one's costs, and the
// kernel's answers. The clock moves by a page's fault as it is faulted in, and by its fill at the
// clock's second read after that; the faults are real, so that the pages form as the program's.
struct scripted_pages {
    std::vector<page_cost> costs{};  // past the end, page_cost{}
    std::size_t refused_from = 12;   // the first fault, in the order made, the kernel refuses
};

struct scripted_kernel {
    scripted_pages script;
    const unsigned char* begin = nullptr;
    std::int64_t now_us = 0;
    std::size_t faults = 0;
    std::size_t reads_since_fault = 2;
    std::size_t last_page = 0;

    [[nodiscard]] page_cost cost(std::size_t page) const
    {
        return page < script.costs.size() ? script.costs[page] : page_cost{};
    }

    std::int64_t clock()
    {
        if (++reads_since_fault == 2) {
            now_us += cost(last_page).fill_us;
        }
        return now_us * 1000;
    }

    bool populate(std::span<unsigned char> span)
    {
        if (faults++ >= script.refused_from) {
            return false;
        }
        last_page = static_cast<std::size_t>(span.data() - begin) / huge_page_bytes();
        now_us += cost(last_page).fault_us;
        reads_since_fault = 0;
        iot_llm_sim::populate_for_writing(span);  // where refused, the fill faults the pages in
        return true;
    }
};

struct fill_case {
    const char* name;
    scripted_pages pages;
    std::size_t judged_pages;
    bool fell_back;
    // The huge pages left unadvised, [from, to): none where equal.
    std::size_t unadvised_from = 0;
    std::size_t unadvised_to = 0;

    friend void PrintTo(const fill_case& c, std::ostream* os) { *os << c.name; }
};

class FillJudged : public testing::TestWithParam<fill_case> {};

// Whatever the pages cost, the buffer holds the same bytes; after a slow page the pages it leaves
// unadvised have no advice either way, so the kernel gives them what it gives unadvised memory.
TEST_P(FillJudged, WritesTheSameBytesAndLeavesThePagesAfterASlowOneUnadvised)
{
    if (kernel_huge_page_bytes() == 0 || !advice_taken()) {
        GTEST_SKIP() << advice_refused << ", so no page is judged";
    }
    const std::optional<std::int32_t> tokens = tokens_at_this_huge_page(24000);
    if (!tokens) {
        GTEST_SKIP() << huge_pages_too_large;
    }
    const fill_case c = GetParam();
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): value() throws, failing the test
    const std::size_t bytes = iot_llm_sim::token_buffer_bytes(*tokens).value();
    if (const std::string short_of = memory_short_of(bytes); !short_of.empty()) {
        GTEST_SKIP() << short_of;
    }
    const std::size_t huge_page = huge_page_bytes();
    const iot_llm_sim::token_buffer buffer = iot_llm_sim::allocate_token_buffer(bytes, true);
    ASSERT_TRUE(buffer.on_huge_page);
    ASSERT_EQ(address_of(buffer.block.get()) % huge_page, 0U);
    const std::span<unsigned char> memory{buffer.block.get(), bytes};
    const std::uintptr_t begin = address_of(buffer.block.get());
    // The C library may have advised the block itself, which no fill can undo without saying
    // MADV_NOHUGEPAGE: then only the bytes and the judgement can be checked.
    const std::vector<std::string> given = vm_flags_over(begin, begin + bytes);
    const bool advised_before_the_fill =
        std::ranges::any_of(given, [](const std::string& flags) { return has_flag(flags, "hg"); });
    scripted_kernel kernel{.script = c.pages, .begin = buffer.block.get()};
    const iot_llm_sim::fill_outcome outcome = iot_llm_sim::fill_judged(
        memory, [&kernel] { return kernel.clock(); },
        [&kernel](std::span<unsigned char> span) { return kernel.populate(span); });
    EXPECT_EQ(outcome.judged_pages, c.judged_pages);
    EXPECT_EQ(outcome.fell_back, c.fell_back);
    EXPECT_EQ(first_wrong_byte(memory), bytes) << "the first wrong byte";

    // Without this process's smaps the bytes and the judgement are still checked, not the flags.
    if (!smaps_shows_this_process_advice()) {
        GTEST_SKIP() << smaps_without_advice << ": the bytes and the judgement were checked, the "
                     << "pages' advice was not";
    }
    if (advised_before_the_fill) {
        GTEST_SKIP() << "the C library advised the block itself: the bytes and the judgement were "
                     << "checked, the pages' advice was not";
    }
    const std::size_t pages = (bytes + huge_page - 1) / huge_page;
    for (std::size_t page = 0; page < pages; ++page) {
        const std::uintptr_t first = begin + page * huge_page;
        const std::uintptr_t end = begin + std::min(bytes, (page + 1) * huge_page);
        const bool unadvised = c.unadvised_from <= page && page < c.unadvised_to;
        for (const std::string& flags : vm_flags_over(first, end)) {
            EXPECT_EQ(has_flag(flags, "hg"), !unadvised) << "huge page " << page << ": " << flags;
            EXPECT_FALSE(has_flag(flags, "nh")) << "huge page " << page << ": " << flags;
        }
    }
}

// `count` fast pages, then `next`.
std::vector<page_cost> fast_then(std::size_t count, std::vector<page_cost> next)
{
    std::vector<page_cost> costs(count);
    costs.insert(costs.end(), next.begin(), next.end());
    return costs;
}

// The buffer takes 12 huge pages, the last partly used. Each is judged in turn, until one is slow:
// when its fault took more than 20 times its fill.
INSTANTIATE_TEST_SUITE_P(
    Pages, FillJudged,
    testing::Values(
        fill_case{.name = "AllFast", .pages = {}, .judged_pages = 12, .fell_back = false},
        // A board's slower memory makes the fault and the fill slow alike.
        fill_case{.name = "SlowBoard",
                  .pages = {.costs = std::vector<page_cost>(12, {2750, 2750})},
                  .judged_pages = 12,
                  .fell_back = false},
        fill_case{.name = "AtTheRatio",
                  .pages = {.costs = std::vector<page_cost>(12, {2000, 100})},
                  .judged_pages = 12,
                  .fell_back = false},
        fill_case{.name = "JustOverTheRatio",
                  .pages = {.costs = {{2001, 100}}},
                  .judged_pages = 1,
                  .fell_back = true,
                  .unadvised_from = 1,
                  .unadvised_to = 12},
        fill_case{.name = "HostBacksTheFirst",
                  .pages = {.costs = {host_backs_anew}},
                  .judged_pages = 1,
                  .fell_back = true,
                  .unadvised_from = 1,
                  .unadvised_to = 12},
        // The last page judged leaves the rest unadvised as the first does.
        fill_case{.name = "HostBacksTheSixth",
                  .pages = {.costs = fast_then(5, {host_backs_anew})},
                  .judged_pages = 6,
                  .fell_back = true,
                  .unadvised_from = 6,
                  .unadvised_to = 12},
        // The judging ends at the first slow page, whatever comes after it.
        fill_case{.name = "FastAfterSlow",
                  .pages = {.costs = {{}, host_backs_anew, {}, {}}},
                  .judged_pages = 2,
                  .fell_back = true,
                  .unadvised_from = 2,
                  .unadvised_to = 12},
        // The host's cold blocks come after those freed moments ago, so late pages are judged too.
        fill_case{.name = "HostBacksTheSeventh",
                  .pages = {.costs = fast_then(6, {host_backs_anew})},
                  .judged_pages = 7,
                  .fell_back = true,
                  .unadvised_from = 7,
                  .unadvised_to = 12},
        fill_case{.name = "HostBacksAllPastTheSixth",
                  .pages = {.costs = fast_then(6, std::vector<page_cost>(6, host_backs_anew))},
                  .judged_pages = 7,
                  .fell_back = true,
                  .unadvised_from = 7,
                  .unadvised_to = 12},
        // The last page, whose advice reaches past the block, is judged with nothing after it.
        fill_case{.name = "HostBacksTheLast",
                  .pages = {.costs = fast_then(11, {host_backs_anew})},
                  .judged_pages = 12,
                  .fell_back = true},
        // Kernels before 5.14 cannot fault a page in apart from its fill: nothing more is
        // judged, and the rest of the buffer is advised.
        fill_case{.name = "FaultRefused",
                  .pages = {.refused_from = 0},
                  .judged_pages = 0,
                  .fell_back = false},
        fill_case{.name = "FaultRefusedAfterTwo",
                  .pages = {.refused_from = 2},
                  .judged_pages = 2,
                  .fell_back = false}),
    case_name{});

// Wall time counts what another thread, process or the host took of the CPU meanwhile: a fault
// that waits long in wall time but takes little of the thread's CPU is fast. The pages are in
// before the fill, so that the first fault is the wait alone, whatever the host makes of a real
// one; the second is refused so that only the first, on the real clock, is judged.
TEST(FillJudged, JudgesByTheThreadsCpuTimeNotWallTime)
{
    if (kernel_huge_page_bytes() == 0 || !advice_taken()) {
        GTEST_SKIP() << advice_refused << ", so no page is judged";
    }
    const std::size_t bytes = 4 * huge_page_bytes();
    const iot_llm_sim::token_buffer buffer = iot_llm_sim::allocate_token_buffer(bytes, true);
    ASSERT_TRUE(buffer.on_huge_page);
    const std::span<unsigned char> memory{buffer.block.get(), bytes};
    std::ranges::fill(memory, 0);
    std::size_t faults = 0;
    const auto wait_once = [&faults](std::span<unsigned char> /*span*/) {
        const timespec sleep{.tv_sec = 0, .tv_nsec = 200'000'000};
        return faults++ == 0 && ::nanosleep(&sleep, nullptr) == 0;
    };
    const iot_llm_sim::fill_outcome outcome =
        iot_llm_sim::fill_judged(memory, iot_llm_sim::thread_cpu_ns, wait_once);
    EXPECT_EQ(outcome.judged_pages, 1U);
    EXPECT_FALSE(outcome.fell_back);
    EXPECT_EQ(first_wrong_byte(memory), bytes) << "the first wrong byte";
}

// Where the advice is refused there is nothing to judge: no page is faulted in apart from its
// fill, and the buffer is filled as an unadvised one is. Every kernel refuses advice over a span
// that starts off a page boundary, as a kernel without transparent huge pages refuses any.
TEST(FillJudged, JudgesNothingWhereTheAdviceIsRefused)
{
    const std::size_t bytes = 4 * huge_page_bytes();
    const iot_llm_sim::token_buffer buffer =
        iot_llm_sim::allocate_token_buffer(bytes + token_block_bytes, true);
    ASSERT_TRUE(buffer.granted);
    const std::span<unsigned char> memory =
        std::span{buffer.block.get(), bytes + token_block_bytes}.subspan(token_block_bytes);
    std::size_t reads = 0;
    std::size_t faults = 0;
    const iot_llm_sim::fill_outcome outcome = iot_llm_sim::fill_judged(
        memory, [&reads] { return static_cast<std::int64_t>(reads++); },
        [&faults](std::span<unsigned char> span) {
            ++faults;
            return !span.empty();
        });
    EXPECT_EQ(outcome.judged_pages, 0U);
    EXPECT_EQ(reads + faults, 0U) << "the clock read or a page faulted in apart from its fill";
    EXPECT_EQ(first_wrong_byte(memory), bytes) << "the first wrong byte";
}

struct unadvised_case {
    const char* name;
    std::int32_t tokens;  // with 2 MiB huge pages; scaled to this machine's
    bool aligned;         // allocated on a huge page, but filled as off one, so not judged

    friend void PrintTo(const unadvised_case& c, std::ostream* os) { *os << c.name; }
};

class FillUnadvisedBuffer : public testing::TestWithParam<unadvised_case> {};

// Off a huge page the buffer is filled plainly, with no advice: every byte as the
// judged fill writes it, whether the buffer ends on a huge page, inside one, or is under one,
// from a block that starts off a page boundary or on a huge page.
TEST_P(FillUnadvisedBuffer, WritesEveryBlockAndAdvisesNone)
{
    const unadvised_case c = GetParam();
    const std::optional<std::int32_t> tokens = tokens_at_this_huge_page(c.tokens);
    if (!tokens) {
        GTEST_SKIP() << huge_pages_too_large;
    }
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): value() throws, failing the test
    const std::size_t bytes = iot_llm_sim::token_buffer_bytes(*tokens).value();
    const iot_llm_sim::token_buffer buffer = iot_llm_sim::allocate_token_buffer(bytes, c.aligned);
    ASSERT_TRUE(buffer.granted);
    const std::uintptr_t begin = address_of(buffer.block.get());
    // The C library may advise the block itself, and a block from the heap may keep a freed
    // one's advice: undone first, so that only the fill's own would show.
    const std::vector<std::string> given = vm_flags_over(begin, begin + bytes);
    if (std::ranges::any_of(given,
                            [](const std::string& flags) { return has_flag(flags, "hg"); })) {
        const std::size_t page = iot_llm_sim::base_page_bytes();
        const std::uintptr_t first = begin / page * page;
        const std::uintptr_t end = (begin + bytes + page - 1) / page * page;
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
        ASSERT_EQ(::madvise(reinterpret_cast<void*>(first), end - first, MADV_NOHUGEPAGE), 0);
    }
    const std::span<unsigned char> memory{buffer.block.get(), bytes};
    iot_llm_sim::fill_token_buffer(memory, false);
    EXPECT_EQ(first_wrong_byte(memory), bytes) << "the first wrong byte";
    for (const std::string& flags : vm_flags_over(begin, begin + bytes)) {
        EXPECT_FALSE(has_flag(flags, "hg")) << flags;
    }
}

// In tokens with 2 MiB huge pages: 11.72 huge pages, one, just under one.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FillUnadvisedBuffer,
    testing::Values(unadvised_case{.name = "PastHugePages", .tokens = 24000, .aligned = false},
                    unadvised_case{.name = "OneHugePage", .tokens = 2048, .aligned = false},
                    unadvised_case{.name = "UnderAHugePage", .tokens = 2047, .aligned = false},
                    unadvised_case{.name = "OnAHugePage", .tokens = 24000, .aligned = true}),
    case_name{});

}  // namespace
