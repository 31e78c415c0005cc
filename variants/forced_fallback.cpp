// The routine for 24000 tokens with every huge page judged slow, so that its fill moves to small
// pages after the first: the report and the system calls must be the shipped program's.
#include "inference.hpp"

int main()
{
    iot_llm_sim::first_touch_judge judge = iot_llm_sim::measured_judge();
    judge.slow_ns_per_mib = 0;
    return iot_llm_sim::simulate_llm_inference(24000, judge) ? 0 : 1;
}
