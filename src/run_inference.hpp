// The inference with its huge pages judged as the caller says, for tests and the benchmark;
// simulate_llm_inference is this with the routine's own judge.
#ifndef IOT_LLM_SIM_RUN_INFERENCE_HPP
#define IOT_LLM_SIM_RUN_INFERENCE_HPP

#include "buffer_fill.hpp"

#include <cstdint>

namespace iot_llm_sim {

bool run_inference(std::int32_t count, const page_judge& judge);

}  // namespace iot_llm_sim

#endif
