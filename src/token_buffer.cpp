// The inference buffer's one allocation.
#include "token_buffer.hpp"

#include <cstdlib>

void iot_llm_sim::free_deleter::operator()(unsigned char* block) const noexcept
{
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): the RAII owner
    std::free(block);
}

iot_llm_sim::heap_buffer iot_llm_sim::allocate_token_buffer(std::size_t bytes,
                                                            std::size_t alignment)
{
    void* memory = nullptr;
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): handed straight to its RAII owner
    if (alignment != 0 && posix_memalign(&memory, alignment, bytes) == 0) {
        return heap_buffer{static_cast<unsigned char*>(memory)};
    }
    // A refused aligned request allocated nothing.
    // cppcheck-suppress memleak
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): to its owner
    return heap_buffer{static_cast<unsigned char*>(std::malloc(bytes))};
}
