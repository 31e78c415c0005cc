// The buffer's fill: each 1024-byte block written with its index mod 256, in ascending order, and
// the fill that judges the first huge pages as they come and moves the rest to small pages when
// the host is slow.
#ifndef IOT_LLM_SIM_BUFFER_FILL_HPP
#define IOT_LLM_SIM_BUFFER_FILL_HPP

#include "token_buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace iot_llm_sim {

// Writes each whole block of `blocks`, token_block_bytes long, with its index in the buffer mod
// 256, `first_block` being the index of the first; in ascending order, never a byte outside.
void fill_token_blocks(std::span<unsigned char> blocks, std::size_t first_block);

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

// The slow-fault threshold: a huge page whose fault took more than this times its fill is slow.
// Measured as a huge page's fault over its fill, in CPU time, over 2,820 pages of whole runs on
// a virtual machine whose host takes free memory back: 3.0 median, 24 to 35 at the 99th
// percentile and 35 at most where the host still backed the page; never under 44, 97 to 102
// median, where it had to back it anew. Memory-bound boards bring the two costs closer together.
inline constexpr std::int64_t slow_fault_ratio = 20;

// Only the first 6 huge pages are judged: a run that moves at page j hands back only j huge
// pages, so the next may find page j + 1 cold and move too, once per page judged. Where the host
// had taken memory back, the first slow page was among the first 6 in 142 of 158 cold runs and
// the first 4 in 115; a run that missed it kept cold huge pages, half again a small-page run's
// cost (measured).
inline constexpr std::size_t judged_huge_pages = 6;

// Small pages are cheaper faulted in by one call for many than one fault at a time as the fill
// reaches them, and cheaper still a chunk at a time, each filled right after: of chunks from
// 64 KiB to 4 MiB, 256 KiB took the least CPU time warm, 8% less than one call over the whole
// buffer, and as little as any cold (measured).
inline constexpr std::size_t small_page_chunk_bytes = std::size_t{256} << 10;

// How the fill judges its first huge pages. Built as it is, it is the program's judge; tests and
// the benchmark inject their own clock and populate, which get `state`.
struct page_judge {
    std::int64_t (*clock_ns)(void* state) = [](void*) { return thread_cpu_ns(); };
    bool (*populate)(std::span<unsigned char> span, void* state) =
        [](std::span<unsigned char> span, void*) { return populate_for_writing(span); };
    void* state = nullptr;
    std::int64_t slow_ratio = slow_fault_ratio;  // a fault over this times its fill is slow
    std::size_t pages = judged_huge_pages;       // the first this many huge pages are judged
    std::span<page_touch> touches;               // where given, each judged page's costs, in order
};

// What a fill did: how many huge pages it judged, and whether it moved the rest to small pages.
struct fill_outcome {
    std::size_t judged_pages = 0;
    bool fell_back = false;
};

// Writes the whole buffer as fill_token_blocks does. Where it was advised, its first `judge.pages`
// huge pages one at a time, each faulted in and then filled: after a slow one, the rest on small
// pages, a chunk at a time, as without advice; after that many fast ones, the rest on huge pages.
fill_outcome fill_token_buffer(const token_buffer& buffer, const page_judge& judge);

}  // namespace iot_llm_sim

#endif
