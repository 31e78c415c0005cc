// Transparent huge pages for the program's buffer: their size, and the advice over the buffer.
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

// The buffer of `bytes` as the program places it: one request on a huge-page boundary, and
// huge-page advice over the whole huge pages that hold the block, the last one past the block's
// end. Only for a process that ends right after the buffer's release: the advice lies over the
// allocator's memory, which may outlive the block. A plain request, unadvised, where the aligned
// one is refused, the buffer is under a huge page, the kernel refuses the advice, or the build has
// no huge pages (-DIOT_LLM_SIM_HUGE_PAGES=OFF).
token_buffer allocate_advised_buffer(std::size_t bytes);

}  // namespace iot_llm_sim

#endif
