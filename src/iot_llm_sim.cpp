// The inference workload: one buffer, allocated, filled block by block, and released.
#include "iot_llm_sim.hpp"

#include "report_line.hpp"
#include "token_buffer.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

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

// The line that snprintf formatted, never past its buffer.
std::string_view formatted(const line_buffer& line, int length)
{
    return {line.data(), std::min(static_cast<std::size_t>(std::max(length, 0)), line.size() - 1)};
}

// x86-64's transparent huge page.
constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

#if IOT_LLM_SIM_HUGE_PAGES
// glibc maps the alignment beyond the request and starts the block where the alignment falls. Two
// huge pages of it leave room for the last, partly used huge page in most placements (85 in 100
// runs, against 68 with one), at 2 MiB more address space.
constexpr std::size_t buffer_alignment = 2 * huge_page_bytes;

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

// On 4 KiB pages, one call that faults in the block's whole pages costs less than a fault per
// page taken by the fill. It gives no advice that outlives the call; a kernel without it says no.
void prefault(const unsigned char* block, std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): page arithmetic on its address
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + bytes) / page * page;
    if (end > first) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    }
#endif
}

// Nearly all of a run's time is the kernel faulting in and zeroing 4 KiB pages. A buffer of a huge
// page or more therefore starts on a huge-page boundary and asks to be backed by huge pages: the
// fill then takes a dozen faults instead of six thousand. The advice goes only to a block with a
// mapping of its own, which free() unmaps, advice and all; on a heap that the caller goes on
// using, it would outlive the call. Without advice, the block's small pages are faulted in at
// once. If the kernel declines either, nothing changes.
heap_buffer allocate_buffer(std::size_t bytes)
{
    heap_buffer buffer;
#if IOT_LLM_SIM_HUGE_PAGES
    if (bytes >= huge_page_bytes) {
        const std::size_t mapped_before = own_mapping_bytes();
        void* memory = nullptr;
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): handed straight to its RAII owner
        if (posix_memalign(&memory, buffer_alignment, bytes) == 0) {
            buffer.reset(static_cast<unsigned char*>(memory));
            // cppcheck-suppress unsignedLessThanZero ; it reads the branch without glibc, where 0
            if (own_mapping_bytes() >= mapped_before + bytes) {
                advise_huge_pages(buffer.get(), bytes);
                return buffer;
            }
        }
        // The alignment costs up to two huge pages of address space beyond the buffer; under a
        // tight limit the plain request below may still fit.
    }
#endif
    // cppcheck-suppress knownConditionTrueFalse ; always so only where huge pages are off
    if (!buffer) {
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): its owner
        buffer.reset(static_cast<unsigned char*>(std::malloc(bytes)));
    }
    if (buffer && bytes >= huge_page_bytes) {
        prefault(buffer.get(), bytes);
    }
    return buffer;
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
    // A length the optimizer cannot see keeps g++ from inlining each fill as rep stosq, several
    // times slower here than the C library's memset, which clang calls anyway.
    std::size_t block_bytes = token_block_bytes;
    asm("" : "+r"(block_bytes));
    for (std::size_t k = 0; k < blocks; ++k) {
        std::memset(buffer.subspan(k * block_bytes, block_bytes).data(), static_cast<int>(k & 0xFF),
                    block_bytes);
    }
    keep_writes(buffer.data());
}

bool simulate_llm_inference(std::int32_t count)
{
    using iot_llm_sim::write_report_line;

    // The caller's lines still in stdio's buffer go out before the report; if one of them was
    // lost, the report would follow a hole, so it does not begin.
    if (!iot_llm_sim::flush_caller_output()) {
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
