// The inference workload: report, size, allocate, fill, report, release.
#include "iot_llm_sim.hpp"

#include "buffer_fill.hpp"
#include "inference.hpp"
#include "token_buffer.hpp"

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace iot_llm_sim {

// No line is written once stdout's error indicator is set, nor anything done after a lost line,
// so that a reader never gets a report with a hole.
bool run_inference(std::int32_t count, buffer_pages pages)
{
    if (std::ferror(stdout) != 0 ||
        std::printf("Starting LLM inference simulation for %" PRId32 " tokens...\n", count) < 0) {
        return false;
    }
    const std::optional<std::size_t> bytes = token_buffer_bytes(count);
    const token_buffer buffer =
        bytes ? allocate_token_buffer(*bytes, pages == buffer_pages::huge_until_process_exit)
              : token_buffer{};
    if (!bytes || !buffer.granted) {
        std::puts("Memory allocation failed!");
        return false;
    }
    fill_token_buffer({buffer.block.get(), *bytes}, buffer.on_huge_page);
    return std::printf("LLM inference completed for %" PRId32 " tokens using %zu bytes\n", count,
                       *bytes) >= 0;
}

}  // namespace iot_llm_sim

bool simulate_llm_inference(std::int32_t count)
{
    return iot_llm_sim::run_inference(count, iot_llm_sim::buffer_pages::unadvised);
}
