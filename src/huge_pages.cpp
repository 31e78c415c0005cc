// Huge pages for the program's buffer: whole huge pages from the block's start, wherever the
// allocator ends the block.
#include "huge_pages.hpp"

#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#ifndef IOT_LLM_SIM_HUGE_PAGES
#define IOT_LLM_SIM_HUGE_PAGES 1
#endif

std::size_t iot_llm_sim::base_page_bytes()
{
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t iot_llm_sim::huge_page_bytes()
{
    // Page-table entries are 8 bytes wherever Linux has transparent huge pages (64-bit machines,
    // and 32-bit ARM only with LPAE).
    const std::size_t page = base_page_bytes();
    return page * (page / sizeof(std::uint64_t));
}

iot_llm_sim::token_buffer iot_llm_sim::allocate_advised_buffer(std::size_t bytes)
{
#if !IOT_LLM_SIM_HUGE_PAGES
    return allocate_token_buffer(bytes, 0);
#else
    const std::size_t huge_page = huge_page_bytes();
    if (bytes < huge_page) {
        return allocate_token_buffer(bytes, 0);
    }
    token_buffer buffer = allocate_token_buffer(bytes, 2 * huge_page);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): page arithmetic on its address
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.block.get());
    // A plain request that stood in for a refused aligned one starts anywhere; the fill judges
    // huge pages from the block's start, so such a block gets none.
    if (start % huge_page != 0) {
        return buffer;
    }
    // Through the last, partly used huge page, so that it forms too where the allocator's memory
    // runs on past the block (in most placements, with an alignment of two huge pages); where
    // nothing is mapped past it, the kernel advises what is and says ENOMEM. A kernel without
    // huge pages says no: small pages, as anywhere.
    const std::size_t advised = (bytes + huge_page - 1) / huge_page * huge_page;
    if (::madvise(buffer.block.get(), advised, MADV_HUGEPAGE) == 0 || errno == ENOMEM) {
        buffer.advised_bytes = advised;
    }
    return buffer;
#endif
}
