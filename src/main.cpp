// iot_llm_sim: frames one simulated inference of 24000 tokens with its report lines.
#include "inference.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

// After a lost line no further one is written, so that a reader never gets a report with a hole.
bool put_line(const char* text)
{
    return std::ferror(stdout) == 0 && std::puts(text) >= 0;
}

}  // namespace

int main()
{
    // Each line leaves in one write before the next step, whatever stdout is.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    // Huge pages: the process ends right after releasing its buffer, so their advice dies with it.
    const bool reported = put_line("IoT LLM Simulation Starting...") &&
                          put_line("System: 16GB RAM, x86_64 architecture") &&
                          iot_llm_sim::run_inference(iot_llm_sim::program_tokens, true) &&
                          put_line("IoT LLM Simulation Completed Successfully!");
    // Some devices refuse a write only at its close: a report that did not arrive fails the run.
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): stdout is closed once, here, at exit
    const bool closed = std::fclose(stdout) == 0;
    return reported && closed ? EXIT_SUCCESS : EXIT_FAILURE;
}
