// Runs the built program in a child, set up as a test says (its output, limits, environment and
// wrapper), and the report that it must write there, as tests/fixtures/report.txt holds it.
#ifndef IOT_LLM_SIM_TESTS_PROGRAM_RUN_HPP
#define IOT_LLM_SIM_TESTS_PROGRAM_RUN_HPP

#include "capture.hpp"

#include <cstddef>
#include <string>
#include <vector>

#ifndef IOT_LLM_SIM_PROGRAM
#error "IOT_LLM_SIM_PROGRAM must name the executable under test"
#endif

// What runs a cross build's program here, word by word; nothing for a native build.
const std::vector<std::string>& emulator();

// The report's lines, one string each and each with its line feed, so that a test can cut it
// short.
const std::vector<std::string>& report_lines();

// The report's first `n` lines.
std::string first_lines(std::size_t n);

inline const std::string opening = first_lines(3);
inline const std::string full_report = first_lines(report_lines().size());
inline const std::string refused_report = opening + "Memory allocation failed!\n";

struct program_run {
    child_output out{};
    std::vector<std::string> args{};
    std::vector<std::string> env{};
    unsigned long address_space = 0;  // absolute RLIMIT_AS for the program; 0 leaves it alone
    bool huge_pages = true;           // false turns transparent huge pages off for the program
    unsigned long file_size = 0;      // RLIMIT_FSIZE for the program; 0 leaves it alone
    bool sigxfsz_ignored = false;     // the program starts with SIGXFSZ ignored
    bool traced = false;              // the program stops at exec for this process to trace it
    bool fixed_layout = false;        // the program runs with address-space randomization off
    std::string program = IOT_LLM_SIM_PROGRAM;
    std::vector<std::string> wrapper{};  // a command, by full path, that runs the program
};

// The status of a run whose address-space randomization could not be turned off.
inline constexpr int layout_not_fixed = 125;

// The one way these tests start the program: forked, set up as `run` says, not yet waited for.
running_child start_program(program_run& run);

// start_program and finish_child in one.
child_result run_program(program_run run);

// The run's exit status; -1 where it did not exit.
int exit_code(const child_result& r);

inline const child_output to_pipe{.target = out_target::pipe};
inline const child_output to_file{.target = out_target::file};
inline const child_output to_terminal{.target = out_target::terminal};

inline constexpr const char* ignored_limit =
    "a lowered RLIMIT_AS does not refuse allocations here (qemu-user ignores it)";

// glibc 2.43 on arm64 advises huge pages over the allocator's own large blocks; with that off,
// what advice and what address space a run takes are the program's alone.
inline constexpr const char* no_allocator_advice = "GLIBC_TUNABLES=glibc.malloc.hugetlb=0";

// The buffer that the program asks for.
inline constexpr std::size_t buffer_bytes = 24'576'000;

// The machine's page size.
std::size_t page_bytes();

#endif
