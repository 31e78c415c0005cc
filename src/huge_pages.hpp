// Page geometry and the advice the program gives over its buffer.
#ifndef IOT_LLM_SIM_HUGE_PAGES_HPP
#define IOT_LLM_SIM_HUGE_PAGES_HPP

#include <cstddef>
#include <span>

namespace iot_llm_sim {

// The machine's page size, which the C library has from the kernel at start-up: no system call.
std::size_t base_page_bytes();

// What one page-table page maps at the machine's base page size: the transparent huge page
// (4 KiB pages give 2 MiB, 16 KiB give 32 MiB, 64 KiB give 512 MiB).
std::size_t huge_page_bytes();

// The alignment that starts a buffer of `bytes` on a huge page; 0 where it holds none, or the
// build has none (-DIOT_LLM_SIM_HUGE_PAGES=OFF).
std::size_t huge_page_alignment(std::size_t bytes);

// Advises huge pages over the whole huge pages that hold `span`, which starts on one; false
// where the kernel refuses. The advice outlives the block, so only a process that ends right
// after releasing it may give it.
bool advise_huge_pages(std::span<unsigned char> span);

// Faults `span`'s pages in for writing, as one call; false where the kernel refuses.
bool populate_for_writing(std::span<unsigned char> span);

}  // namespace iot_llm_sim

#endif
