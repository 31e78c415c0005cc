// iot_llm_sim: a simulated LLM inference on an IoT device, run as a memory workload.
#ifndef IOT_LLM_SIM_HPP
#define IOT_LLM_SIM_HPP

#include <cstdint>

// Runs one simulated inference of `count` tokens: allocates 1024 bytes per token in one heap
// buffer, writes every byte of it, and prints its report lines to stdout with stdio, after
// whatever the caller wrote there. Returns false when the buffer could not be allocated (after
// "Memory allocation failed!") or a line could not be written; once stdout's error indicator is
// set it writes no line. Negative counts are always refused; a count of 0 needs no memory and
// completes whatever the heap holds.
bool simulate_llm_inference(std::int32_t count);

#endif
