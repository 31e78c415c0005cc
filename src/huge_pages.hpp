// Transparent huge pages for the inference buffer: which blocks are advised, and the fill that
// judges each huge page as it comes and moves the rest to small pages when the host is slow.
#ifndef IOT_LLM_SIM_HUGE_PAGES_HPP
#define IOT_LLM_SIM_HUGE_PAGES_HPP

#include "token_buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace iot_llm_sim {

// What one page-table page maps at the machine's base page size: the transparent huge page
// (4 KiB pages give 2 MiB, 16 KiB give 32 MiB, 64 KiB give 512 MiB).
std::size_t huge_page_bytes();

// The alignment to ask the allocator for a buffer of `bytes` that may get huge pages; 0 for none.
std::size_t huge_page_alignment(std::size_t bytes);

// Advises huge pages over `buffer` where its block is a mapping of its own, which its release
// unmaps advice and all; returns how many bytes from its start were advised, 0 for none.
std::size_t advise_huge_pages(const token_buffer& buffer);

// The calling thread's CPU time in ns: what a fault cost this thread, without the time that
// other threads, processes or the host had the CPU.
std::int64_t thread_cpu_ns();

// Faults `span`'s pages in for writing, as one call; false where the kernel refuses.
bool populate_for_writing(std::span<unsigned char> span);

// A judged huge page's two costs, in the calling thread's CPU ns.
struct page_touch {
    std::int64_t fault_ns = 0;  // its fault: the kernel allocating and clearing it
    std::int64_t fill_ns = 0;   // then its fill
};

// A huge page's fault over its fill, in CPU time, over 2,820 pages of whole runs on a virtual
// machine whose host takes free memory back: 3.0 median, 24 to 35 at the 99th percentile and 35
// at most where the host still backed the page; never under 44, 97 to 102 median, where it had
// to back it anew. Memory-bound boards bring the two costs closer together.
inline constexpr std::int64_t host_backed_ratio = 20;

// How the fill judges each huge page. Built as it is, it is the routine's judge; tests and the
// benchmark inject their own clock and populate, which get `state`.
struct page_judge {
    std::int64_t (*clock_ns)(void* state) = [](void*) { return thread_cpu_ns(); };
    bool (*populate)(std::span<unsigned char> span, void* state) =
        [](std::span<unsigned char> span, void*) { return populate_for_writing(span); };
    void* state = nullptr;
    std::int64_t slow_ratio = host_backed_ratio;  // a fault over this times its fill is slow
    std::span<page_touch> touches;                // where given, each judged page's costs, in order
};

// What a fill did: how many huge pages it judged, and whether it moved the rest to small pages.
struct fill_outcome {
    std::size_t judged_pages = 0;
    bool fell_back = false;
};

// Writes the whole buffer as fill_token_blocks does. Where it was advised, one huge page at a
// time, each faulted in and then filled, while `judge` finds them fast; after a slow one, the rest
// on small pages, a chunk at a time, as without advice.
fill_outcome fill_token_buffer(const token_buffer& buffer, const page_judge& judge);

}  // namespace iot_llm_sim

#endif
