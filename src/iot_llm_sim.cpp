// The inference workload: size, allocate, fill, report, release.
#include "iot_llm_sim.hpp"

#include "buffer_fill.hpp"
#include "huge_pages.hpp"
#include "report_line.hpp"
#include "run_inference.hpp"
#include "token_buffer.hpp"

#include <array>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace {

// Room for the longest line the routine writes, whatever the count, so snprintf never cuts one.
using line_buffer = std::array<char, 96>;

}  // namespace

bool iot_llm_sim::run_inference(std::int32_t count, const page_placement& placement)
{
    report_writer report;
    // The caller's lines still in stdio's buffer go out before the report; if one of them was
    // lost, the report would follow a hole, so it does not begin.
    if (!report.flush_caller_output()) {
        return false;
    }
    line_buffer line{};
    int length =
        std::snprintf(line.data(), line.size(),
                      "Starting LLM inference simulation for %" PRId32 " tokens...\n", count);
    if (!report.write_line({line.data(), static_cast<std::size_t>(length)})) {
        return false;
    }

    // A size that size_t cannot hold is refused without asking the allocator.
    const std::optional<std::size_t> bytes = token_buffer_bytes(count);
    token_buffer buffer{};
    if (bytes) {
        buffer = placement.huge_pages ? allocate_advised_buffer(*bytes)
                                      : allocate_token_buffer(*bytes, 0);
    }
    // Some C libraries answer a zero-byte request with a null pointer; that is no refusal.
    if (!bytes || (!buffer.block && *bytes != 0)) {
        report.write_line("Memory allocation failed!\n");
        return false;
    }
    fill_token_buffer(buffer, placement.judge);

    length = std::snprintf(line.data(), line.size(),
                           "LLM inference completed for %" PRId32 " tokens using %zu bytes\n",
                           count, buffer.bytes);
    return report.write_line({line.data(), static_cast<std::size_t>(length)});
}

bool simulate_llm_inference(std::int32_t count)
{
    return iot_llm_sim::run_inference(count, iot_llm_sim::page_placement{});
}
