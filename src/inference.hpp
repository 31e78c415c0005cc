// The inference as the program runs it: its token count, and huge pages for its buffer.
#ifndef IOT_LLM_SIM_INFERENCE_HPP
#define IOT_LLM_SIM_INFERENCE_HPP

#include <cstdint>

namespace iot_llm_sim {

inline constexpr std::int32_t program_tokens = 24000;

// simulate_llm_inference, with the buffer on judged huge pages where `huge_pages` holds: only
// for a process that ends right after the call, since the advice outlives the buffer.
bool run_inference(std::int32_t count, bool huge_pages);

}  // namespace iot_llm_sim

#endif
