// The buffer's fill: block k holds k mod 256, in ascending order; on huge pages, each judged as it
// comes, and the rest left unadvised once the host makes one slow.
#ifndef IOT_LLM_SIM_BUFFER_FILL_HPP
#define IOT_LLM_SIM_BUFFER_FILL_HPP

#include "huge_pages.hpp"
#include "token_buffer.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace iot_llm_sim {

// Writes each whole block of `blocks` with its index in the buffer mod 256, `first_block` being
// the first's index; in ascending order, never a byte outside.
void fill_token_blocks(std::span<unsigned char> blocks, std::size_t first_block);

// The calling thread's CPU time in ns: what a fault cost it, without what others had the CPU for.
std::int64_t thread_cpu_ns();

// A huge page whose fault took more than this times its fill was backed anew by the host.
inline constexpr std::int64_t slow_fault_ratio = 20;

struct fill_outcome {
    std::size_t judged_pages = 0;
    bool fell_back = false;  // a judged page was slow, so the rest went unadvised
};

// Fills `memory`, which starts on a huge page, one huge page at a time: each is advised, faulted
// in by `populate` and then filled, both timed by `clock_ns`. After a slow one the advice stops,
// and the rest gets whatever the kernel gives unadvised memory.
template <typename Clock, typename Populate>
fill_outcome fill_judged(std::span<unsigned char> memory, Clock clock_ns, Populate populate)
{
    const std::size_t huge_page = huge_page_bytes();
    fill_outcome outcome;
    std::size_t offset = 0;
    while (offset < memory.size()) {
        const std::span<unsigned char> page =
            memory.subspan(offset, std::min(huge_page, memory.size() - offset));
        if (!advise_huge_pages(page)) {
            break;  // a kernel without huge pages: the rest as anywhere
        }
        const std::int64_t before = clock_ns();
        // Where the kernel cannot fault a page in apart from its fill, nothing can be judged.
        if (!populate(page)) {
            advise_huge_pages(memory.subspan(offset));
            break;
        }
        const std::int64_t faulted = clock_ns();
        fill_token_blocks(page, offset / token_block_bytes);
        const std::int64_t filled = clock_ns();
        ++outcome.judged_pages;
        offset += page.size();
        if (faulted - before > slow_fault_ratio * (filled - faulted)) {
            outcome.fell_back = true;
            break;
        }
    }
    fill_token_blocks(memory.subspan(offset), offset / token_block_bytes);
    return outcome;
}

// The whole buffer as the program or the library fills it: judged on huge pages where the
// allocation put it `on_huge_page`, else as the kernel places unadvised memory.
void fill_token_buffer(std::span<unsigned char> memory, bool on_huge_page);

}  // namespace iot_llm_sim

#endif
