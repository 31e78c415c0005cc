#include "program_run.hpp"

#include "mmap_tracer.hpp"
#include "report_fixture.hpp"

#include <algorithm>
#include <csignal>
#include <iterator>
#include <string_view>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef IOT_LLM_SIM_EMULATOR
#define IOT_LLM_SIM_EMULATOR
#endif

const std::vector<std::string>& emulator()
{
    static const std::vector<std::string> words{IOT_LLM_SIM_EMULATOR};
    return words;
}

const std::vector<std::string>& report_lines()
{
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> split;
        const std::string_view text{report_fixture};
        for (std::size_t start = 0, end = 0; start < text.size(); start = end + 1) {
            end = std::min(text.find('\n', start), text.size());
            split.emplace_back(text.substr(start, end - start + 1));
        }
        return split;
    }();
    return lines;
}

std::string first_lines(std::size_t n)
{
    std::string lines;
    for (std::size_t i = 0; i < n; ++i) {
        lines += report_lines().at(i);
    }
    return lines;
}

namespace {

// The strings as execve takes them, ended by a null pointer.
std::vector<char*> exec_strings(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    // A const string's data() is const char*, which execve does not take.
    // cppcheck-suppress constParameterReference
    const auto characters = [](std::string& s) { return s.data(); };
    std::ranges::transform(strings, std::back_inserter(pointers), characters);
    pointers.push_back(nullptr);
    return pointers;
}

// In a forked child: becomes the program, set up as `run` says. Returns only if exec failed.
int exec_program(program_run& run)
{
    // A program that a test kills, or that a limit kills, leaves no core file behind.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (run.address_space != 0) {
        const rlimit limit{run.address_space, run.address_space};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    if (run.file_size != 0) {
        const rlimit limit{run.file_size, run.file_size};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (run.sigxfsz_ignored) {
        std::signal(SIGXFSZ, SIG_IGN);
    }
    if (!run.huge_pages) {
        ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    }
    if (run.fixed_layout) {
        const int persona = ::personality(0xffffffff);
        if (persona == -1 ||
            ::personality(static_cast<unsigned int>(persona) | ADDR_NO_RANDOMIZE) == -1) {
            return layout_not_fixed;
        }
    }
    if (run.traced) {
        if (const int refused = request_tracing(); refused != 0) {
            return refused;
        }
    }
    std::vector<std::string> command = run.wrapper;
    command.insert(command.end(), emulator().begin(), emulator().end());
    command.push_back(run.program);
    command.insert(command.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv = exec_strings(command);
    std::vector<char*> envp = exec_strings(run.env);
    ::execve(argv[0], argv.data(), envp.data());
    return 127;
}

}  // namespace

running_child start_program(program_run& run)
{
    return start_child(run.out, [&run] { return exec_program(run); });
}

child_result run_program(program_run run)
{
    running_child child = start_program(run);
    return finish_child(child);
}

int exit_code(const child_result& r)
{
    return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

std::size_t page_bytes()
{
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}
