// iot_llm_sim: frames one simulated inference of 24000 tokens with its report lines.
#include "report_line.hpp"
#include "run_inference.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::int32_t run_tokens = 24000;

// Some descriptors report a failed write only when closed; a report that did not reach its
// destination is a failed run, even if every step worked.
bool close_stdout()
{
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): stdout is closed once, here, at exit
    return std::fclose(stdout) == 0;
}

// Each step runs only while the report is whole: after a lost line nothing more is written. The
// driver's lines are written apart from the routine's, so that the signals it holds are never
// held twice, and one sent from outside ends the run as soon as the routine's wait lets it.
bool run_report()
{
    {
        iot_llm_sim::report_writer opening;
        if (!opening.write_line("IoT LLM Simulation Starting...\n") ||
            !opening.write_line("System: 16GB RAM, x86_64 architecture\n")) {
            return false;
        }
    }
    if (!iot_llm_sim::run_inference(run_tokens, iot_llm_sim::program_placement)) {
        return false;
    }
    iot_llm_sim::report_writer closing;
    return closing.write_line("IoT LLM Simulation Completed Successfully!\n");
}

}  // namespace

int main()
{
    // The buffer's huge-page advice lies over the allocator's memory: the process ends right
    // after its release, so nothing outlives it.
    const bool completed = run_report();
    const bool closed = close_stdout();
    return completed && closed ? EXIT_SUCCESS : EXIT_FAILURE;
}
