// The buffer's fill, on the pages the kernel gives it.
#include "buffer_fill.hpp"

#include <cstdint>
#include <cstring>
#include <ctime>

namespace iot_llm_sim {

void fill_token_blocks(std::span<unsigned char> blocks, std::size_t first_block)
{
    const std::size_t count = blocks.size() / token_block_bytes;
    // A length the optimizer cannot see keeps g++ from inlining each fill as rep stosq, slower
    // than the C library's memset.
    std::size_t block_bytes = token_block_bytes;
    asm("" : "+r"(block_bytes));
    for (std::size_t k = 0; k < count; ++k) {
        std::memset(blocks.subspan(k * block_bytes, block_bytes).data(),
                    static_cast<int>((first_block + k) & 0xFF), block_bytes);
    }
}

std::int64_t thread_cpu_ns()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void fill_token_buffer(std::span<unsigned char> memory, bool on_huge_page)
{
    if (on_huge_page) {
        fill_judged(memory, thread_cpu_ns, populate_for_writing);
    } else {
        fill_token_blocks(memory, 0);
    }
}

}  // namespace iot_llm_sim
