// Calls the installed routine twice: once to completion and once with a count it must refuse.
#include <iot_llm_sim.hpp>

int main()
{
    const bool completed = simulate_llm_inference(3);
    const bool refused = !simulate_llm_inference(-1);
    return completed && refused ? 0 : 1;
}
