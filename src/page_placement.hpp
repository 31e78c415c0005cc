// Where the inference buffer's pages come from: huge pages while the machine serves them fast,
// small pages from the first one that is slow.
#ifndef IOT_LLM_SIM_PAGE_PLACEMENT_HPP
#define IOT_LLM_SIM_PAGE_PLACEMENT_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace iot_llm_sim {

struct free_deleter {
    void operator()(unsigned char* block) const noexcept;
};
using heap_buffer = std::unique_ptr<unsigned char, free_deleter>;

// One allocator request's block of `bytes`, and the huge-page advice given over it, if any.
struct token_buffer {
    heap_buffer block;
    std::size_t bytes = 0;
    std::size_t advised_bytes = 0;  // from the block's start; 0 without advice
};

// What one page-table page maps at the machine's base page size: the transparent huge page
// (4 KiB pages give 2 MiB, 16 KiB give 32 MiB, 64 KiB give 512 MiB).
std::size_t huge_page_bytes();

// Monotonic nanoseconds; the C library reads the clock through the vDSO, with no system call.
std::int64_t monotonic_ns();

// How the fill judges each huge page's first touch: a page that took longer than
// `slow_ns_per_mib` per MiB is slow. The routine uses the monotonic clock and the measured
// threshold; tests and the benchmark inject their own.
struct first_touch_judge {
    // Reads the clock, in ns; `clock_state` is handed to it, for a clock with state of its own.
    std::int64_t (*clock_ns)(void* clock_state) = [](void*) { return monotonic_ns(); };
    void* clock_state = nullptr;
    std::int64_t slow_ns_per_mib = 0;
    std::span<std::int64_t> touch_ns;  // where given, each judged page's time, in order
};

// The judge the routine uses; see the .cpp for where its threshold comes from.
first_touch_judge measured_judge();

// What a fill did: how many huge pages it judged, and whether it moved the rest to small pages.
struct fill_outcome {
    std::size_t judged_pages = 0;
    bool fell_back = false;
};

// One allocator request for `bytes`. A block that is a mapping of its own, which its release
// unmaps advice and all, is advised to be backed by huge pages; any other block is given none.
token_buffer allocate_token_buffer(std::size_t bytes);

// Writes the whole buffer as fill_token_blocks does: where it was advised, one huge page at a
// time until `judge` finds one slow, then the rest at once, on small pages unless half the
// buffer's huge pages came fast.
fill_outcome fill_token_buffer(const token_buffer& buffer, const first_touch_judge& judge);

}  // namespace iot_llm_sim

#endif
