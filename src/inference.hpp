// The inference as the program runs it: its token count, and huge pages for its buffer.
#ifndef IOT_LLM_SIM_INFERENCE_HPP
#define IOT_LLM_SIM_INFERENCE_HPP

#include <cstdint>

namespace iot_llm_sim {

inline constexpr std::int32_t program_tokens = 24000;

// Where the buffer's pages come from. The huge-page advice outlives the buffer, so only a process
// that ends right after the call may ask for it.
enum class buffer_pages : std::uint8_t {
    unadvised,
    huge_until_process_exit,  // judged huge pages
};

// simulate_llm_inference, with the buffer on the pages that `pages` names.
bool run_inference(std::int32_t count, buffer_pages pages);

}  // namespace iot_llm_sim

#endif
