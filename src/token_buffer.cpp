// The inference buffer's one allocation.
#include "token_buffer.hpp"

#include "huge_pages.hpp"

#include <cstdlib>
#include <utility>

namespace iot_llm_sim {

void free_deleter::operator()(unsigned char* block) const noexcept
{
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): the RAII owner
    std::free(block);
}

token_buffer allocate_token_buffer(std::size_t bytes, bool on_huge_page)
{
    const std::size_t alignment = on_huge_page ? huge_page_alignment(bytes) : 0;
    void* memory = nullptr;
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): handed straight to its RAII owner
    if (alignment != 0 && posix_memalign(&memory, alignment, bytes) == 0) {
        return {.block = heap_buffer{static_cast<unsigned char*>(memory)},
                .granted = true,
                .on_huge_page = true};
    }
    // A refused aligned request allocated nothing.
    // cppcheck-suppress memleak
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): to its owner
    heap_buffer block{static_cast<unsigned char*>(std::malloc(bytes))};
    // A heap that is used up refuses even malloc(0), but no bytes need no memory.
    const bool granted = block != nullptr || bytes == 0;
    // cppcheck-suppress memleak
    return {.block = std::move(block), .granted = granted, .on_huge_page = false};
}

}  // namespace iot_llm_sim
