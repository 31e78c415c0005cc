// The program's report with its inference made through the public call, as a library's caller
// makes it: a trace of it shows what the call itself asks of the kernel.
#include "iot_llm_sim.hpp"

#include <cstdio>

int main()
{
    std::fputs("IoT LLM Simulation Starting...\nSystem: 16GB RAM, x86_64 architecture\n", stdout);
    const bool completed = simulate_llm_inference(24000);
    if (completed) {
        std::fputs("IoT LLM Simulation Completed Successfully!\n", stdout);
    }
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): stdout is closed once, here, at exit
    const bool closed = std::fclose(stdout) == 0;
    return completed && closed ? 0 : 1;
}
