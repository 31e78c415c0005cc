// iot_llm_sim: frames one simulated inference of 24000 tokens with its report lines.
#include "inference.hpp"

#include <cstdio>
#include <cstdlib>

int main()
{
    // Each line leaves in one write before the next step, whatever stdout is.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    // Each step runs only while every line before it got out, so a reader never gets a report
    // with a hole. The process ends right after the inference, and the huge pages' advice with it.
    const bool reported =
        std::puts("IoT LLM Simulation Starting...") >= 0 &&
        std::puts("System: 16GB RAM, x86_64 architecture") >= 0 &&
        iot_llm_sim::run_inference(iot_llm_sim::program_tokens,
                                   iot_llm_sim::buffer_pages::huge_until_process_exit) &&
        std::puts("IoT LLM Simulation Completed Successfully!") >= 0;
    // Some devices refuse a write only at its close: a report that did not arrive fails the run.
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): stdout is closed once, here, at exit
    const bool closed = std::fclose(stdout) == 0;
    return reported && closed ? EXIT_SUCCESS : EXIT_FAILURE;
}
