// Transparent huge pages for the inference buffer: their size, and which blocks are advised.
#ifndef IOT_LLM_SIM_HUGE_PAGES_HPP
#define IOT_LLM_SIM_HUGE_PAGES_HPP

#include "token_buffer.hpp"

#include <cstddef>

namespace iot_llm_sim {

// The machine's page size, which the C library has from the kernel at start-up: no system call.
std::size_t base_page_bytes();

// What one page-table page maps at the machine's base page size: the transparent huge page
// (4 KiB pages give 2 MiB, 16 KiB give 32 MiB, 64 KiB give 512 MiB).
std::size_t huge_page_bytes();

// The alignment to ask the allocator for a buffer of `bytes` that may get huge pages; 0 for none.
std::size_t huge_page_alignment(std::size_t bytes);

// Advises huge pages over `buffer` where its block is a mapping of its own, which its release
// unmaps advice and all; returns how many bytes from its start were advised, 0 for none.
std::size_t advise_huge_pages(const token_buffer& buffer);

}  // namespace iot_llm_sim

#endif
