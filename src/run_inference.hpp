// The inference with its page placement chosen by the caller: the internal entry that the
// program, its variants, the benchmark and the tests call. simulate_llm_inference is this with
// the allocator's and the kernel's own placement.
#ifndef IOT_LLM_SIM_RUN_INFERENCE_HPP
#define IOT_LLM_SIM_RUN_INFERENCE_HPP

#include "buffer_fill.hpp"

#include <cstdint>

namespace iot_llm_sim {

// Where the buffer's pages come from.
struct page_placement {
    // Huge pages advised over the buffer (allocate_advised_buffer), then judged as the fill
    // faults them in: only for a process that ends right after the call.
    bool huge_pages = false;
    page_judge judge{};
};

// The program's own: huge pages, judged by the thread's CPU clock.
inline constexpr page_placement program_placement{.huge_pages = true, .judge = {}};

bool run_inference(std::int32_t count, const page_placement& placement);

}  // namespace iot_llm_sim

#endif
