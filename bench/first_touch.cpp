// One inference's buffer, allocated as the routine does and filled one huge page's span at a
// time, printing each span's fault and fill and the release, in thread CPU ns:
//   first_touch [huge | small]
// judged (no argument): the routine's own fill, which judges the first huge pages and may move the
//   rest to small pages; the spans are the judged huge pages;
// huge: every huge page timed and kept, none judged slow, to see the machine's own distribution;
// small: no advice, each span faulted in and filled on small pages in 256 KiB chunks, as the
//   routine's small-page fill does it.
// The line reads "slow_ratio K fell_back F release_ns R pages FAULT/FILL...", K being the judge's
// ratio whatever the mode.
#include "buffer_fill.hpp"
#include "huge_pages.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>

namespace {

// Each huge page's span of `buffer` on small pages, a chunk at a time, faulted in then filled.
std::size_t fill_on_small_pages(const iot_llm_sim::token_buffer& buffer,
                                std::span<iot_llm_sim::page_touch> touches)
{
    const std::span<unsigned char> memory{buffer.block.get(), buffer.bytes};
    const std::size_t huge_page = iot_llm_sim::huge_page_bytes();
    std::size_t spans = 0;
    for (std::size_t offset = 0; offset < memory.size(); offset += huge_page, ++spans) {
        const std::span<unsigned char> span =
            memory.subspan(offset, std::min(huge_page, memory.size() - offset));
        iot_llm_sim::page_touch touch;
        for (std::size_t at = 0; at < span.size(); at += iot_llm_sim::small_page_chunk_bytes) {
            const std::span<unsigned char> chunk =
                span.subspan(at, std::min(iot_llm_sim::small_page_chunk_bytes, span.size() - at));
            const std::int64_t start = iot_llm_sim::thread_cpu_ns();
            iot_llm_sim::populate_for_writing(chunk);
            const std::int64_t faulted = iot_llm_sim::thread_cpu_ns();
            iot_llm_sim::fill_token_blocks(chunk, (offset + at) / iot_llm_sim::token_block_bytes);
            touch.fault_ns += faulted - start;
            touch.fill_ns += iot_llm_sim::thread_cpu_ns() - faulted;
        }
        if (spans < touches.size()) {
            touches[spans] = touch;
        }
    }
    return spans;
}

}  // namespace

int main(int argc, char** argv)
{
    constexpr std::size_t bytes = std::size_t{24000} * 1024;
    const std::span<char*> args(argv, static_cast<std::size_t>(argc));
    const bool small = args.size() > 1 && std::strcmp(args[1], "small") == 0;
    iot_llm_sim::page_judge judge;
    if (args.size() > 1 && std::strcmp(args[1], "huge") == 0) {
        judge.slow_ratio = std::numeric_limits<std::int64_t>::max() / (std::int64_t{1} << 32);
        judge.pages = std::numeric_limits<std::size_t>::max();
    }
    std::array<iot_llm_sim::page_touch, 64> touches{};
    judge.touches = touches;
    // Placed as the program places it, the advice left off for small pages.
    iot_llm_sim::token_buffer buffer =
        small ? iot_llm_sim::allocate_token_buffer(bytes, 2 * iot_llm_sim::huge_page_bytes())
              : iot_llm_sim::allocate_advised_buffer(bytes);
    if (!buffer.block) {
        std::puts("Memory allocation failed!");
        return 1;
    }
    iot_llm_sim::fill_outcome outcome;
    if (small) {
        outcome.judged_pages = fill_on_small_pages(buffer, touches);
        outcome.fell_back = true;
    } else {
        outcome = iot_llm_sim::fill_token_buffer(buffer, judge);
    }
    const std::int64_t before_release = iot_llm_sim::thread_cpu_ns();
    buffer.block.reset();
    const std::int64_t release_ns = iot_llm_sim::thread_cpu_ns() - before_release;
    std::printf("slow_ratio %" PRId64 " fell_back %d release_ns %" PRId64 " pages",
                iot_llm_sim::slow_fault_ratio, outcome.fell_back ? 1 : 0, release_ns);
    for (const iot_llm_sim::page_touch& touch :
         std::span{touches}.first(std::min(outcome.judged_pages, touches.size()))) {
        std::printf(" %" PRId64 "/%" PRId64, touch.fault_ns, touch.fill_ns);
    }
    std::puts("");
    return 0;
}
