// The inference with its page placement judged as the caller says, for tests and the benchmark;
// simulate_llm_inference is this with the measured judge.
#ifndef IOT_LLM_SIM_INFERENCE_HPP
#define IOT_LLM_SIM_INFERENCE_HPP

#include "page_placement.hpp"

#include <cstdint>

namespace iot_llm_sim {

bool simulate_llm_inference(std::int32_t count, const first_touch_judge& judge);

}  // namespace iot_llm_sim

#endif
