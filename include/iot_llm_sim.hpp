// iot_llm_sim: a simulated LLM inference on an IoT device, run as a memory workload.
#ifndef IOT_LLM_SIM_HPP
#define IOT_LLM_SIM_HPP

#include <cstdint>

// Runs one simulated inference of `count` tokens: allocates 1024 bytes per token in one heap
// buffer, writes every byte of it, and reports on standard output. Returns false, after reporting
// "Memory allocation failed!", when the buffer could not be allocated, and false when a report line
// could not be written, after which it writes no further line. Negative counts are always refused.
// Each line goes to file descriptor 1 in one write, after what the caller left in stdout's buffer.
// A slow reader on a full non-blocking descriptor is waited for, and an interrupted write retried,
// for that text too (with glibc; elsewhere stdout's descriptor is made blocking while the text
// goes out, then put back). It never ends the process: a SIGPIPE or SIGXFSZ that its own write
// raises is kept from it, and the call returns false.
bool simulate_llm_inference(std::int32_t count);

#endif
