// Where the program's buffer comes from, as strace sees it: one request and one release, huge-page
// advice where the build and the buffer have it, and none from a library call.
#include "capture.hpp"
#include "case_name.hpp"
#include "program_run.hpp"
#include "strace_log.hpp"
#include "traced_program.hpp"
#include "transparent_huge_pages.hpp"

#include <algorithm>
#include <cstddef>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct advice_case {
    const char* name = "";
    const char* program = "";  // empty where it could not be built here
    // Where the buffer holds a huge page.
    bool advises = false;

    friend void PrintTo(const advice_case& c, std::ostream* os) { *os << c.name; }
};

class ProgramHugePageSwitch : public testing::TestWithParam<advice_case> {};

// -DIOT_LLM_SIM_HUGE_PAGES=OFF builds a program that gives no huge-page advice and reports the
// same. Nor does the default where a huge page is larger than the buffer (32 MiB, with 16 KiB
// pages), nor the routine called as a library function, whatever the build.
TEST_P(ProgramHugePageSwitch, DecidesTheAdviceAndNothingElse)
{
    if (!have_strace()) {
        FAIL() << no_strace;
    }
    const advice_case& c = GetParam();
    if (!strace_sees_only_the_programs_advice()) {
        GTEST_SKIP() << advice_unseen;
    }
    const std::size_t huge_page = kernel_huge_page_bytes();
    if (c.advises && huge_page == 0) {
        GTEST_SKIP() << no_transparent_huge_pages;
    }
    const bool advises = c.advises && buffer_bytes >= huge_page;
    const traced_calls traced = trace_calls(c.program);
    EXPECT_EQ(traced.run.out, full_report);
    EXPECT_EQ(exit_code(traced.run), 0) << "status " << traced.run.status;
    EXPECT_EQ(traced.log.find("MADV_HUGEPAGE") != std::string::npos, advises) << "madvise calls:\n"
                                                                              << traced.log;
}

const std::vector<advice_case> advice_cases{
    advice_case{.name = "ThisBuild",
                .program = IOT_LLM_SIM_PROGRAM,
                .advises = IOT_LLM_SIM_HUGE_PAGES != 0},
    advice_case{
        .name = "SwitchedOff", .program = IOT_LLM_SIM_SMALL_PAGES_PROGRAM, .advises = false},
    advice_case{.name = "LibraryCall", .program = IOT_LLM_SIM_LIBRARY_CALLER, .advises = false}};

INSTANTIATE_TEST_SUITE_P(Builds, ProgramHugePageSwitch, testing::ValuesIn(advice_cases),
                         case_name{});

// A run makes one request for its buffer and one release of it, and its only lasting advice is
// for huge pages, over whole huge pages inside the request: moving to small pages turns nothing
// off, so the rest gets whatever the kernel gives unadvised memory.
TEST(ProgramPlacement, OneRequestOneReleaseAndHugePageAdviceAlone)
{
    if (!have_strace()) {
        FAIL() << no_strace;
    }
#ifdef IOT_LLM_SIM_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocator makes large mappings of its own beside the buffer's";
#endif
    if (!strace_sees_only_the_programs_advice()) {
        GTEST_SKIP() << advice_unseen;
    }
    const std::size_t huge_page = kernel_huge_page_bytes();
    if (huge_page == 0) {
        GTEST_SKIP() << no_transparent_huge_pages;
    }
    // mmap2 only where the ABI has it.
    const traced_calls traced = trace_calls(IOT_LLM_SIM_PROGRAM, "/^(mmap|mmap2|munmap|madvise)$");
    EXPECT_EQ(traced.run.out, full_report);
    EXPECT_EQ(exit_code(traced.run), 0) << "status " << traced.run.status;

    const std::vector<memory_call> calls = memory_calls(traced.log);
    const auto request = std::ranges::find_if(calls, [](const memory_call& call) {
        return call.name.starts_with("mmap") && call.length >= buffer_bytes;
    });
    ASSERT_NE(request, calls.end()) << traced.log;
    const memory_call& mapped = *request;
    EXPECT_EQ(std::ranges::count_if(calls,
                                    [](const memory_call& call) {
                                        return call.name.starts_with("mmap") &&
                                               call.length >= buffer_bytes;
                                    }),
              1)
        << traced.log;
    EXPECT_EQ(std::ranges::count_if(calls,
                                    [&mapped](const memory_call& call) {
                                        return call.name == "munmap" &&
                                               call.address == mapped.result &&
                                               call.length == mapped.length;
                                    }),
              1)
        << traced.log;
    // The judge faults its first huge page in apart from its fill, where the buffer holds one.
    EXPECT_EQ(
        std::ranges::any_of(
            calls, [](const memory_call& call) { return call.advice == "MADV_POPULATE_WRITE"; }),
        IOT_LLM_SIM_HUGE_PAGES != 0 && buffer_bytes >= huge_page)
        << traced.log;
    for (const memory_call& call : calls) {
        if (call.name != "madvise" || call.advice == "MADV_POPULATE_WRITE") {
            continue;  // a prefault leaves nothing behind; lasting advice does
        }
        EXPECT_EQ(call.advice, "MADV_HUGEPAGE") << traced.log;
        EXPECT_EQ(call.address % huge_page, 0U) << traced.log;
        EXPECT_GE(call.address, mapped.result) << traced.log;
        EXPECT_LT(call.address, mapped.result + mapped.length) << traced.log;
    }
}

}  // namespace
