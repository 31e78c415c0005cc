// The inference buffer's allocation and contents: block k holds k mod 256.
#include "token_buffer.hpp"

#include <cstdlib>
#include <cstring>

namespace {

// Nothing ever reads the buffer, so without this an optimizer may drop the fills, or the
// allocation with them; the writes are the whole point of the workload.
void keep_writes(const unsigned char* buffer)
{
    asm volatile("" : : "r"(buffer) : "memory");
}

}  // namespace

void iot_llm_sim::free_deleter::operator()(unsigned char* block) const noexcept
{
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): the RAII owner
    std::free(block);
}

iot_llm_sim::token_buffer iot_llm_sim::allocate_token_buffer(std::size_t bytes,
                                                             std::size_t alignment)
{
    if (alignment != 0) {
        void* memory = nullptr;
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): handed straight to its RAII owner
        if (posix_memalign(&memory, alignment, bytes) == 0) {
            return {heap_buffer{static_cast<unsigned char*>(memory)}, bytes, 0};
        }
        // A refused request allocated nothing.
        // cppcheck-suppress memleak
    }
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): to its owner
    return {heap_buffer{static_cast<unsigned char*>(std::malloc(bytes))}, bytes, 0};
}

void iot_llm_sim::fill_token_blocks(std::span<unsigned char> blocks, std::size_t first_block)
{
    const std::size_t count = blocks.size() / token_block_bytes;
    // A length the optimizer cannot see keeps g++ from inlining each fill as rep stosq, so that
    // both compilers' builds call the C library's memset and fill alike.
    std::size_t block_bytes = token_block_bytes;
    asm("" : "+r"(block_bytes));
    for (std::size_t k = 0; k < count; ++k) {
        std::memset(blocks.subspan(k * block_bytes, block_bytes).data(),
                    static_cast<int>((first_block + k) & 0xFF), block_bytes);
    }
    keep_writes(blocks.data());
}
