// iot_llm_sim: frames one simulated inference of 24000 tokens with its report lines.
#include "iot_llm_sim.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::int32_t run_tokens = 24000;

// A report that did not reach its destination is a failed run, even if every step worked.
bool close_stdout()
{
    const bool write_failed = std::ferror(stdout) != 0;
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): stdout is closed once, here, at exit
    return std::fclose(stdout) == 0 && !write_failed;
}

}  // namespace

int main()
{
    // Line buffering lets every line out before the next step, so a killed run keeps its report.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    std::puts("IoT LLM Simulation Starting...");
    std::puts("System: 16GB RAM, x86_64 architecture");
    const bool completed = simulate_llm_inference(run_tokens);
    if (completed) {
        std::puts("IoT LLM Simulation Completed Successfully!");
    }

    const bool reported = close_stdout();
    return completed && reported ? EXIT_SUCCESS : EXIT_FAILURE;
}
