// The inference workload: one buffer, allocated, filled block by block, and released.
#include "iot_llm_sim.hpp"

#include "report_line.hpp"
#include "token_buffer.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <string_view>
#include <sys/mman.h>

#ifndef IOT_LLM_SIM_HUGE_PAGES
#define IOT_LLM_SIM_HUGE_PAGES 1
#endif

namespace {

struct free_deleter {
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): the RAII owner
    void operator()(unsigned char* p) const noexcept { std::free(p); }
};
using heap_buffer = std::unique_ptr<unsigned char, free_deleter>;

// Room for the longest line the routine writes, whatever the count.
using line_buffer = std::array<char, 96>;

std::string_view formatted(const line_buffer& line, int length)
{
    return {line.data(), std::clamp<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), 0,
                                                 line.size() - 1)};
}

#if IOT_LLM_SIM_HUGE_PAGES
// x86-64's transparent huge page.
constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

// What the allocator holds in mappings of its own, which free() hands back to the kernel whole.
std::size_t own_mapping_bytes()
{
#ifdef __GLIBC__
    return mallinfo2().hblkhd;
#else
    return 0;  // unknown, so no block is taken for one
#endif
}

// Advice over whole huge pages, up to what the allocator really handed out, so that the last,
// partly used huge page forms too where the block's mapping reaches that far.
void advise_huge_pages(unsigned char* block, std::size_t bytes)
{
    const std::size_t whole_pages = (bytes + huge_page_bytes - 1) / huge_page_bytes;
    ::madvise(block, std::min(whole_pages * huge_page_bytes, malloc_usable_size(block)),
              MADV_HUGEPAGE);
}
#endif

// Nearly all of a run's time is the kernel faulting in and zeroing 4 KiB pages. A buffer of a huge
// page or more therefore starts on a huge-page boundary and asks to be backed by huge pages: the
// fill then takes a dozen faults instead of six thousand. The advice goes only to a block with a
// mapping of its own, which free() unmaps, advice and all; on a heap that the caller goes on
// using, it would outlive the call. If the kernel declines the hint, nothing changes.
heap_buffer allocate_buffer(std::size_t bytes)
{
#if IOT_LLM_SIM_HUGE_PAGES
    if (bytes >= huge_page_bytes) {
        const std::size_t mapped_before = own_mapping_bytes();
        void* memory = nullptr;
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): handed straight to its RAII owner below
        if (posix_memalign(&memory, huge_page_bytes, bytes) == 0) {
            auto* block = static_cast<unsigned char*>(memory);
            // cppcheck-suppress unsignedLessThanZero ; it reads the branch without glibc, where 0
            if (own_mapping_bytes() >= mapped_before + bytes) {
                advise_huge_pages(block, bytes);
            }
            return heap_buffer{block};
        }
        // The alignment costs up to a huge page of address space beyond the buffer; under a
        // tight limit the plain request below may still fit.
    }
#endif
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): handed straight to its RAII owner
    return heap_buffer{static_cast<unsigned char*>(std::malloc(bytes))};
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
    using iot_llm_sim::write_report_line;

    // The caller's lines still in stdio's buffer go out before the report; if one of them was
    // lost, the report would follow a hole, so it does not begin.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return false;
    }
    line_buffer line{};
    int length =
        std::snprintf(line.data(), line.size(),
                      "Starting LLM inference simulation for %" PRId32 " tokens...\n", count);
    if (!write_report_line(formatted(line, length))) {
        return false;
    }

    const std::size_t bytes = iot_llm_sim::token_buffer_bytes(count);
    const heap_buffer buffer = allocate_buffer(bytes);
    // Some C libraries answer a zero-byte request with a null pointer; that is no refusal.
    if (!buffer && bytes != 0) {
        write_report_line("Memory allocation failed!\n");
        return false;
    }
    iot_llm_sim::fill_token_blocks({buffer.get(), bytes});

    length = std::snprintf(line.data(), line.size(),
                           "LLM inference completed for %" PRId32 " tokens using %zu bytes\n",
                           count, bytes);
    return write_report_line(formatted(line, length));
}
