// The routine for 24000 tokens with every huge page judged slow, so that its fill moves to small
// pages after the first: the report and the system calls must be the shipped program's.
#include "run_inference.hpp"

#include <cstdint>

int main()
{
    // Each page's fault seems to take a second and its fill nothing.
    std::int64_t reads = 0;
    iot_llm_sim::page_placement placement = iot_llm_sim::program_placement;
    placement.judge.state = &reads;
    placement.judge.clock_ns = [](void* state) {
        const std::int64_t read = (*static_cast<std::int64_t*>(state))++;
        return (read + 2) / 3 * 1'000'000'000;
    };
    return iot_llm_sim::run_inference(24000, placement) ? 0 : 1;
}
