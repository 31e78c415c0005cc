// The inference workload: report, size, allocate, fill, report, release.
#include "iot_llm_sim.hpp"

#include "buffer_fill.hpp"
#include "huge_pages.hpp"
#include "inference.hpp"
#include "token_buffer.hpp"

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

// No line is written once stdout's error indicator is set, nor anything done after a lost line,
// so that a reader never gets a report with a hole.
bool iot_llm_sim::run_inference(std::int32_t count, bool huge_pages)
{
    if (std::ferror(stdout) != 0 ||
        std::printf("Starting LLM inference simulation for %" PRId32 " tokens...\n", count) < 0) {
        return false;
    }
    const std::optional<std::size_t> bytes = token_buffer_bytes(count);
    const std::size_t alignment = bytes && huge_pages ? huge_page_alignment(*bytes) : 0;
    const heap_buffer buffer = bytes ? allocate_token_buffer(*bytes, alignment) : heap_buffer{};
    if (!bytes || !buffer) {
        std::puts("Memory allocation failed!");
        return false;
    }
    fill_token_buffer({buffer.get(), *bytes}, alignment);
    return std::printf("LLM inference completed for %" PRId32 " tokens using %zu bytes\n", count,
                       *bytes) >= 0;
}

bool simulate_llm_inference(std::int32_t count)
{
    return iot_llm_sim::run_inference(count, false);
}
