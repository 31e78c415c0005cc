// The inference buffer's contents: block k holds k mod 256.
#include "token_buffer.hpp"

#include <cstring>

namespace {

// Nothing ever reads the buffer, so without this an optimizer may drop the fills, or the
// allocation with them; the writes are the whole point of the workload.
void keep_writes(const unsigned char* buffer)
{
    asm volatile("" : : "r"(buffer) : "memory");
}

}  // namespace

void iot_llm_sim::fill_token_blocks(std::span<unsigned char> buffer)
{
    const std::size_t blocks = buffer.size() / token_block_bytes;
    // A length the optimizer cannot see keeps g++ from inlining each fill as rep stosq: the C
    // library's memset, which clang calls anyway, made a warm whole run on huge pages 4% faster
    // here (3.94 against 4.09 ms median).
    std::size_t block_bytes = token_block_bytes;
    asm("" : "+r"(block_bytes));
    for (std::size_t k = 0; k < blocks; ++k) {
        std::memset(buffer.subspan(k * block_bytes, block_bytes).data(), static_cast<int>(k & 0xFF),
                    block_bytes);
    }
    keep_writes(buffer.data());
}
