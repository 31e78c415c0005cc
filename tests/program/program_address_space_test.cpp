// The address space the program needs: what the straightforward program's buffer needs, its
// larger binary aside.
#include "capture.hpp"
#include "elf_segments.hpp"
#include "environment.hpp"
#include "program_run.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

// The least address-space limit, to a page, under which `program` writes the whole report; 0
// where address-space randomization cannot be turned off.
unsigned long least_address_space(const std::string& program)
{
    const unsigned long page = page_bytes();
    unsigned long fails = 0;
    unsigned long completes = 256UL << 20;
    while (completes - fails > page) {
        const unsigned long limit = (fails + completes) / 2 / page * page;
        program_run run;
        run.env = {no_allocator_advice};
        run.program = program;
        run.address_space = limit;
        // Laid out alike, every run needs the same: glibc may round its heap's end to a huge page.
        run.fixed_layout = true;
        const child_result r = run_program(run);
        if (exit_code(r) == layout_not_fixed) {
            return 0;
        }
        (exit_code(r) == 0 && r.out == full_report ? completes : fails) = limit;
    }
    return completes;
}

// glibc's default M_TOP_PAD: what it asks of the kernel beyond a request that extends its heap.
constexpr unsigned long heap_top_pad = 128UL << 10;

// The buffer costs its own size: wherever the straightforward program's exactly sized buffer
// fits under a limit, the program completes too, its larger binary aside.
TEST(ProgramAddressSpace, CompletesWhereTheStraightforwardProgramDoes)
{
#ifdef IOT_LLM_SIM_SANITIZED
    GTEST_SKIP() << "a sanitized program maps terabytes of shadow memory before main";
#endif
#ifndef IOT_LLM_SIM_STATIC_PROGRAM
    GTEST_SKIP() << "linked dynamically, the program also maps the C++ runtime and the C baseline "
                    "does not: the static build shows it";
#endif
    if (!address_space_limit_holds()) {
        GTEST_SKIP() << ignored_limit;
    }
    const std::string baseline = IOT_LLM_SIM_BASELINE;
    const unsigned long program_mapped = mapped_segment_bytes(IOT_LLM_SIM_PROGRAM);
    const unsigned long baseline_mapped = mapped_segment_bytes(baseline);
    ASSERT_TRUE(program_mapped != 0 && baseline_mapped != 0) << "the executables could not be read";
    const unsigned long baseline_needs = least_address_space(baseline);
    if (baseline_needs == 0) {
        GTEST_SKIP() << "this machine refuses to turn address-space randomization off "
                        "(personality ADDR_NO_RANDOMIZE), without which the search is not sound";
    }
    const unsigned long program_needs = least_address_space(IOT_LLM_SIM_PROGRAM);
    // The binary's own pages, and the heap's free end: where the limit refuses the buffer a
    // mapping of its own, glibc extends its heap for it instead, and there the straightforward
    // program's buffer takes up to the top pad that glibc had left free, while the program's heap
    // holds more of its own (48 KiB more, measured with 16 KiB pages and no pad).
    const unsigned long larger_by =
        program_mapped > baseline_mapped ? program_mapped - baseline_mapped : 0;
    const unsigned long allowance = larger_by + heap_top_pad + page_bytes();
    EXPECT_LE(program_needs, baseline_needs + allowance)
        << "the program needs " << program_needs << " bytes of address space, the straightforward "
        << "one " << baseline_needs << ", and its segments map " << larger_by << " bytes more";
}

}  // namespace
