#include "traced_program.hpp"

#include <cstdlib>
#include <unistd.h>

bool have_strace()
{
    return !std::string{IOT_LLM_SIM_STRACE}.empty();
}

program_run under_strace(const std::vector<std::string>& options)
{
    program_run run;
    run.wrapper = {IOT_LLM_SIM_STRACE};
    run.wrapper.insert(run.wrapper.end(), options.begin(), options.end());
    // LeakSanitizer cannot work under ptrace; the program ignores its environment otherwise.
    run.env = {"ASAN_OPTIONS=detect_leaks=0", no_allocator_advice};
    return run;
}

traced_calls trace_calls(const std::string& program, const std::string& calls)
{
    traced_calls traced;
    std::string log_name = "/tmp/iot_llm_sim_madvise_XXXXXX";
    const int log = ::mkstemp(log_name.data());
    if (log < 0) {
        return traced;
    }
    program_run run = under_strace({"-o", log_name, "-e", "trace=" + calls});
    run.program = program;
    traced.run = run_program(run);
    traced.log = read_all(log);
    ::close(log);
    ::unlink(log_name.c_str());
    return traced;
}

// The probe advises one mapping of 3 MiB.
bool strace_sees_only_the_programs_advice()
{
    const traced_calls probe = trace_calls(IOT_LLM_SIM_ADVICE_PROBE);
    const std::string& calls = probe.log;
    const std::size_t first = calls.find("MADV_HUGEPAGE");
    return exit_code(probe.run) == 0 && first != std::string::npos &&
           calls.find("MADV_HUGEPAGE", first + 1) == std::string::npos &&
           calls.find(", 3145728, MADV_HUGEPAGE") != std::string::npos;
}
