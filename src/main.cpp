// iot_llm_sim: frames one simulated inference of 24000 tokens with its report lines.
#include "iot_llm_sim.hpp"
#include "report_line.hpp"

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

}  // namespace

int main()
{
    using iot_llm_sim::write_report_line;

    // Each step runs only while the report is whole: after a lost line nothing more is written.
    const bool completed = write_report_line("IoT LLM Simulation Starting...\n") &&
                           write_report_line("System: 16GB RAM, x86_64 architecture\n") &&
                           simulate_llm_inference(run_tokens) &&
                           write_report_line("IoT LLM Simulation Completed Successfully!\n");
    const bool closed = close_stdout();
    return completed && closed ? EXIT_SUCCESS : EXIT_FAILURE;
}
