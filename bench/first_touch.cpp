// One inference's buffer, allocated as the program does and filled one huge page's span at a
// time, printing each span's fault and fill and the release, in thread CPU ns:
//   first_touch [huge | small]
// judged (no argument): the program's own fill, whose spans are the huge pages it judged;
// huge: every huge page advised, faulted in and filled, none judged: the machine's distribution;
// small: no advice, each span faulted in and then filled on whatever pages the kernel gives.
// The line is first_touch_line.hpp's, K being the judge's ratio whatever the mode.
#include "buffer_fill.hpp"
#include "first_touch_line.hpp"
#include "huge_pages.hpp"
#include "inference.hpp"
#include "token_buffer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

namespace {

// Each huge page's span of `memory` faulted in and then filled, advised first where `advised`.
std::vector<first_touch::page_touch> fill_by_span(std::span<unsigned char> memory, bool advised)
{
    const std::size_t huge_page = iot_llm_sim::huge_page_bytes();
    if (advised) {
        iot_llm_sim::advise_huge_pages(memory);
    }
    std::vector<first_touch::page_touch> touches;
    for (std::size_t offset = 0; offset < memory.size(); offset += huge_page) {
        const std::span<unsigned char> span =
            memory.subspan(offset, std::min(huge_page, memory.size() - offset));
        const std::int64_t start = iot_llm_sim::thread_cpu_ns();
        iot_llm_sim::populate_for_writing(span);
        const std::int64_t faulted = iot_llm_sim::thread_cpu_ns();
        iot_llm_sim::fill_token_blocks(span, offset / iot_llm_sim::token_block_bytes);
        touches.push_back({faulted - start, iot_llm_sim::thread_cpu_ns() - faulted});
    }
    return touches;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t bytes =
        std::size_t{iot_llm_sim::program_tokens} * iot_llm_sim::token_block_bytes;
    const std::span<char*> args(argv, static_cast<std::size_t>(argc));
    const char* mode = args.size() > 1 ? args[1] : "judged";
    iot_llm_sim::token_buffer buffer = iot_llm_sim::allocate_token_buffer(bytes, true);
    if (!buffer.granted) {
        std::puts("Memory allocation failed!");
        return 1;
    }
    const std::span<unsigned char> memory{buffer.block.get(), bytes};
    first_touch::line line;
    if (std::strcmp(mode, "judged") == 0) {
        // The judge reads the clock before each page's fault, after it and after its fill.
        std::vector<std::int64_t> reads;
        const auto clock = [&reads] {
            reads.push_back(iot_llm_sim::thread_cpu_ns());
            return reads.back();
        };
        const iot_llm_sim::fill_outcome outcome =
            iot_llm_sim::fill_judged(memory, clock, iot_llm_sim::populate_for_writing);
        line.fell_back = outcome.fell_back;
        for (std::size_t i = 0; i + 2 < reads.size(); i += 3) {
            line.pages.push_back({reads[i + 1] - reads[i], reads[i + 2] - reads[i + 1]});
        }
    } else {
        line.pages = fill_by_span(memory, std::strcmp(mode, "huge") == 0);
        line.fell_back = std::strcmp(mode, "small") == 0;
    }
    const std::int64_t before_release = iot_llm_sim::thread_cpu_ns();
    buffer.block.reset();
    line.release_ns = iot_llm_sim::thread_cpu_ns() - before_release;
    line.slow_ratio = iot_llm_sim::slow_fault_ratio;
    if (!first_touch::write_line(stdout, line)) {
        std::perror("first_touch: standard output");
        return 1;
    }
    return 0;
}
