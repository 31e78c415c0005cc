// The inference workload: one buffer, allocated, filled block by block, and released.
#include "iot_llm_sim.hpp"

#include "token_buffer.hpp"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mman.h>

namespace {

struct free_deleter {
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): the RAII owner
    void operator()(unsigned char* p) const noexcept { std::free(p); }
};
using heap_buffer = std::unique_ptr<unsigned char, free_deleter>;

// x86-64's transparent huge page.
constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

// Nearly all of a run's time is the kernel faulting in and zeroing 4 KiB pages. A buffer of a huge
// page or more therefore starts on a huge-page boundary and asks to be backed by huge pages: the
// fill then takes a dozen faults instead of six thousand, and the whole run a fifth of the time.
// It is still one request, of exactly `bytes`; if the kernel declines the hint, nothing changes.
heap_buffer allocate_buffer(std::size_t bytes)
{
    const bool huge = bytes >= huge_page_bytes;
    void* memory = nullptr;
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): handed straight to its RAII owner below
    if (posix_memalign(&memory, huge ? huge_page_bytes : alignof(std::max_align_t), bytes) != 0) {
        return nullptr;
    }
    if (huge) {
        ::madvise(memory, bytes, MADV_HUGEPAGE);
    }
    return heap_buffer{static_cast<unsigned char*>(memory)};
}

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
    for (std::size_t k = 0; k < blocks; ++k) {
        std::memset(buffer.subspan(k * token_block_bytes, token_block_bytes).data(),
                    static_cast<int>(k & 0xFF), token_block_bytes);
    }
    keep_writes(buffer.data());
}

bool simulate_llm_inference(std::int32_t count)
{
    std::printf("Starting LLM inference simulation for %" PRId32 " tokens...\n", count);
    // Flushed so the line survives a run killed while the buffer fills.
    std::fflush(stdout);

    const std::size_t bytes = iot_llm_sim::token_buffer_bytes(count);
    const heap_buffer buffer = allocate_buffer(bytes);
    // Some C libraries answer a zero-byte request with a null pointer; that is no refusal.
    if (!buffer && bytes != 0) {
        std::puts("Memory allocation failed!");
        std::fflush(stdout);
        return false;
    }
    iot_llm_sim::fill_token_blocks({buffer.get(), bytes});

    std::printf("LLM inference completed for %" PRId32 " tokens using %zu bytes\n", count, bytes);
    std::fflush(stdout);
    return true;
}
