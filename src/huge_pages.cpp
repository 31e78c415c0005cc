// Page geometry and the advice the program gives over its buffer.
#include "huge_pages.hpp"

#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#ifndef IOT_LLM_SIM_HUGE_PAGES
#define IOT_LLM_SIM_HUGE_PAGES 1
#endif

namespace iot_llm_sim {

std::size_t base_page_bytes()
{
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t huge_page_bytes()
{
    // Page-table entries are 8 bytes wherever Linux has transparent huge pages (64-bit machines,
    // and 32-bit ARM only with LPAE).
    const std::size_t page = base_page_bytes();
    return page * (page / sizeof(std::uint64_t));
}

std::size_t huge_page_alignment([[maybe_unused]] std::size_t bytes)
{
#if IOT_LLM_SIM_HUGE_PAGES
    // Two: glibc maps the alignment past the block too, which leaves the last, partly used huge
    // page room to form in most placements.
    const std::size_t huge_page = huge_page_bytes();
    return bytes >= huge_page ? 2 * huge_page : 0;
#else
    return 0;
#endif
}

bool advise_huge_pages(std::span<unsigned char> span)
{
    const std::size_t huge_page = huge_page_bytes();
    const std::size_t whole = (span.size() + huge_page - 1) / huge_page * huge_page;
    // The last huge page runs past the block, where the allocator's memory mostly goes on; where
    // nothing is mapped past it, the kernel advises what is and says ENOMEM.
    return ::madvise(span.data(), whole, MADV_HUGEPAGE) == 0 || errno == ENOMEM;
}

bool populate_for_writing([[maybe_unused]] std::span<unsigned char> span)
{
#ifdef MADV_POPULATE_WRITE
    // Kernels before 5.14 refuse it.
    return ::madvise(span.data(), span.size(), MADV_POPULATE_WRITE) == 0;
#else
    return false;
#endif
}

}  // namespace iot_llm_sim
