// The inference routine: its report and result for each kind of count, and what it writes.
#include "capture.hpp"
#include "case_name.hpp"
#include "iot_llm_sim.hpp"
#include "token_buffer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
// Without valgrind's header the macro is a constant 0, so the skips below never fire and the
// forking tests always run.
#define RUNNING_ON_VALGRIND 0
#endif

// Under memcheck a forked child _Exits holding the runner's blocks, which it counts as not freed.
constexpr const char* forked_under_memcheck =
    "memcheck counts a forked child's blocks as not freed; ";

namespace {

using iot_llm_sim::fill_token_blocks;
using iot_llm_sim::token_block_bytes;
using iot_llm_sim::token_buffer_bytes;

// 2^21 - 1, the last count whose product with 1024 still fits a signed 32-bit integer:
// 2,147,482,624 against a maximum of 2,147,483,647.
constexpr std::int32_t contract_max = 2'097'151;
// -2^21, whose product with 1024 is exactly the lowest signed 32-bit value.
constexpr std::int32_t contract_min = -2'097'152;
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();

// One count and the byte size expected for it, written out by hand so that the test does not
// repeat the multiplication it checks.
struct size_case {
    std::int32_t count;
    std::size_t bytes;

    friend void PrintTo(const size_case& c, std::ostream* os) { *os << c.count << " tokens"; }
};

class TokenBufferBytes : public testing::TestWithParam<size_case> {};

TEST_P(TokenBufferBytes, IsCountTimesBlockWithNegativesWrapped)
{
    EXPECT_EQ(token_buffer_bytes(GetParam().count), GetParam().bytes);
}

// Negative counts wrap modulo 2^64: -1 gives 2^64 - 1024, and contract_min gives 2^64 - 2^31.
// These rows need a 64-bit size_t, since a narrower one makes the braced constants a narrowing
// error.
INSTANTIATE_TEST_SUITE_P(
    Counts, TokenBufferBytes,
    testing::Values(size_case{24000, 24'576'000}, size_case{1, 1024}, size_case{0, 0},
                    size_case{-1, 18'446'744'073'709'550'592U},
                    size_case{contract_max, 2'147'482'624},
                    size_case{contract_min, 18'446'744'071'562'067'968U},
                    // Past the contract a 32-bit product would overflow; the size must not.
                    size_case{contract_max + 1, 2'147'483'648},
                    size_case{int32_max, 2'199'023'254'528},
                    size_case{int32_min, 18'446'741'874'686'296'064U}));

// The report is the whole of the expected standard output, and completes is the expected return
// value.
struct report_case {
    const char* name;
    std::int32_t count;
    bool completes;
    std::string report;

    friend void PrintTo(const report_case& c, std::ostream* os) { *os << c.name; }
};

// The line expected before the outcome is known: a refused count prints it too. The count comes as
// text, so the expectation does not depend on number formatting.
std::string started(const char* count)
{
    return std::string{"Starting LLM inference simulation for "} + count + " tokens...\n";
}

// The bytes are given by the row and not taken from token_buffer_bytes, so a wrong size shows up
// in the report as well.
std::string completed(const char* count, const char* bytes)
{
    return std::string{"LLM inference completed for "} + count + " tokens using " + bytes +
           " bytes\n";
}

const std::string refused = "Memory allocation failed!\n";

class SimulateLlmInference : public testing::TestWithParam<report_case> {};

// Only flushed output counts: each line must be out before the routine moves on.
TEST_P(SimulateLlmInference, ReportsAndReturnsWhetherItCompleted)
{
    const report_case& c = GetParam();
    const captured_stdout r = capture_stdout([&c] { return simulate_llm_inference(c.count); });
    EXPECT_EQ(r.result, c.completes);
    EXPECT_EQ(r.flushed, c.report);
}

// The rows at 2047 and 2048 sit on both sides of 2 MiB: 2,096,128 bytes is one block short of it
// and 2,097,152 is exactly it. Zero counts as a completed run of 0 bytes, while a negative count
// wraps to a size no allocator can serve. ContractMax asks for nearly 2 GiB.
INSTANTIATE_TEST_SUITE_P(
    Counts, SimulateLlmInference,
    testing::Values(
        report_case{"Run", 24000, true, started("24000") + completed("24000", "24576000")},
        report_case{"One", 1, true, started("1") + completed("1", "1024")},
        report_case{"UnderAHugePage", 2047, true, started("2047") + completed("2047", "2096128")},
        report_case{"OneHugePage", 2048, true, started("2048") + completed("2048", "2097152")},
        report_case{"Zero", 0, true, started("0") + completed("0", "0")},
        report_case{"MinusOne", -1, false, started("-1") + refused},
        report_case{"ContractMax", contract_max, true,
                    started("2097151") + completed("2097151", "2147482624")},
        report_case{"ContractMin", contract_min, false, started("-2097152") + refused},
        report_case{"BelowContract", int32_min, false, started("-2147483648") + refused}),
    case_name{});

TEST(SimulateLlmInferenceExhaustedHeap, ReportsRefusalAndReturnsFalse)
{
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << forked_under_memcheck << "a refusal is checked in-process with count -1";
    }
    const child_result r = run_in_child(out_target::pipe, [] {
        // The limit is lowered in the child, so the runner keeps its own address space. 8 MiB of
        // growth is well under the 24,576,000 bytes that 24000 tokens need, so the buffer is
        // refused.
        limit_address_space_growth(8UL << 20);
        return simulate_llm_inference(24000) ? 0 : 1;
    });
    // An exit status means something only after a normal exit, so a child ended by a signal stops
    // the test here.
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_EQ(r.out, started("24000") + refused);
    EXPECT_EQ(r.err, "");
}

struct buffering_case {
    const char* name;
    int mode;  // as setvbuf takes it

    friend void PrintTo(const buffering_case& c, std::ostream* os) { *os << c.name; }
};

class SimulateLlmInferenceAfterCallerOutput : public testing::TestWithParam<buffering_case> {};

// The routine writes past stdio, so it must first let out what the caller left in its buffer.
TEST_P(SimulateLlmInferenceAfterCallerOutput, KeepsTheCallersLinesFirst)
{
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << forked_under_memcheck << "the other builds check this";
    }
    const int mode = GetParam().mode;
    const child_result r = run_in_child(out_target::pipe, [mode] {
        // setvbuf has to come before any output on the stream. Doing it in the child leaves the
        // runner's stdout as it was.
        std::setvbuf(stdout, nullptr, mode, BUFSIZ);
        // Fully buffered, this line is still in stdio's buffer when the routine starts; line
        // buffered, its newline has already sent it; unbuffered, it went out at once.
        std::fputs("the caller's line\n", stdout);
        return simulate_llm_inference(1) ? 0 : 1;
    });
    // Text let out too late would land after the report, so comparing the whole output checks the
    // order too.
    EXPECT_EQ(r.out, "the caller's line\n" + started("1") + completed("1", "1024"));
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "status " << r.status;
}

INSTANTIATE_TEST_SUITE_P(Buffering, SimulateLlmInferenceAfterCallerOutput,
                         testing::Values(buffering_case{"Full", _IOFBF},
                                         buffering_case{"Line", _IOLBF},
                                         buffering_case{"None", _IONBF}),
                         case_name{});

// The mappings of this process whose VmFlags carry `flag`, by their address lines.
std::string mappings_flagged(const std::string& flag)
{
    std::ifstream smaps{"/proc/self/smaps"};
    std::string line;
    // The latest address line. VmFlags comes after it among the fields of the same mapping, so a
    // match can be put down to this one. An address line has a space before any colon, where a
    // field line has its colon first.
    std::string mapping;
    std::string flagged;
    while (std::getline(smaps, line)) {
        if (line.rfind("VmFlags:", 0) == 0) {
            // Skips the 8 characters of "VmFlags:" and splits the rest on spaces, so only a whole
            // flag can match.
            std::istringstream flags{line.substr(8)};
            std::string f;
            while (flags >> f) {
                if (f == flag) {
                    flagged += mapping + "\n";
                }
            }
        } else if (line.find(':') > line.find(' ')) {
            mapping = line;  // an address line; field lines start with "Name:"
        }
    }
    return flagged;
}

// A caller's process keeps nothing of the routine: no huge-page advice outlives a call, even once
// the allocator serves the buffer from the heap the caller goes on using.
TEST(SimulateLlmInferenceInItsCaller, LeavesNoAdviceOnAnyMapping)
{
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << forked_under_memcheck << "the other builds check this";
    }
    const child_result r = run_in_child(out_target::pipe, [] {
        // With glibc, freeing a large mapped block raises the size from which blocks are mapped,
        // so the later, equal or smaller buffers can come from the heap.
        const std::array<std::int32_t, 4> counts{24000, 12000, 24000, 3000};
        // Stops at the first failed call; status 2 keeps that apart from advice left behind, which
        // is 1.
        if (!std::ranges::all_of(counts, simulate_llm_inference)) {
            return 2;
        }
        // "hg" is the kernel's mark for huge-page advice. It is read after all the calls have
        // returned, so what it finds has outlived them.
        const std::string flagged = mappings_flagged("hg");
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the child's only report
        std::fprintf(stderr, "%s", flagged.c_str());
        return flagged.empty() ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << "advice left on:\n" << r.err;
}

// The buffer is followed by guard bytes that no fill may touch.
class FillTokenBlocks : public testing::TestWithParam<std::int32_t> {
protected:
    static constexpr std::size_t guard_bytes = 64;
    // No fill of the counts tested would write this value just past its end: after 24000 blocks,
    // for example, the next index gives 0xC0.
    static constexpr unsigned char untouched = 0xA5;

    static std::vector<unsigned char> filled(std::int32_t count)
    {
        const std::size_t bytes = token_buffer_bytes(count);
        std::vector<unsigned char> memory(bytes + guard_bytes, untouched);
        // The span ends before the guard bytes, which stay in the returned vector for the caller
        // to check.
        fill_token_blocks({memory.data(), bytes});
        return memory;
    }
};

TEST_P(FillTokenBlocks, EveryBlockHoldsItsIndexModulo256AndNothingElseIsWritten)
{
    const std::int32_t count = GetParam();
    const std::vector<unsigned char> memory = filled(count);
    const std::size_t bytes = memory.size() - guard_bytes;
    for (std::size_t i = 0; i < bytes; ++i) {
        // Offset 261,120 is in block 255 and expects 0xFF; offset 262,144 is in block 256 and
        // expects 0 again. The assertion stops at the first mismatch instead of reporting
        // millions.
        ASSERT_EQ(memory[i], (i / token_block_bytes) % 256) << "at offset " << i;
    }
    for (std::size_t i = bytes; i < memory.size(); ++i) {
        ASSERT_EQ(memory[i], untouched) << "written past the buffer at offset " << i;
    }
}

// 256 ends on the highest value, 257 is the first count to wrap, and 0 leaves just the guard bytes
// to check. The counts serve as test names, which works because they have no minus sign.
INSTANTIATE_TEST_SUITE_P(Counts, FillTokenBlocks, testing::Values(24000, 257, 256, 1, 0),
                         testing::PrintToStringParamName());

// Checks values worked out by hand, independent of the formula in the test above. The last block
// is 23999 = 93 * 256 + 191, and 191 is 0xBF.
TEST(FillTokenBlocksRun, PatternWrapsEvery256Blocks)
{
    std::vector<unsigned char> memory(token_buffer_bytes(24000));
    fill_token_blocks(memory);
    EXPECT_EQ(memory[0], 0x00);
    EXPECT_EQ(memory[261'120], 0xFF);  // block 255
    EXPECT_EQ(memory[262'143], 0xFF);
    EXPECT_EQ(memory[262'144], 0x00);     // block 256
    EXPECT_EQ(memory[24'574'976], 0xBF);  // block 23999, the last
    EXPECT_EQ(memory[24'575'999], 0xBF);
}

}  // namespace
