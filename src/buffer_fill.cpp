// The buffer's fill, and the judge of each huge page as it is faulted in and filled.
#include "buffer_fill.hpp"

#include "huge_pages.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <sys/mman.h>

namespace {

// Nothing ever reads the buffer, so without this an optimizer may drop the fills, or the
// allocation with them; the writes are the whole point of the workload.
void keep_writes(const unsigned char* buffer)
{
    asm volatile("" : : "r"(buffer) : "memory");
}

// Faults in the small pages that start in `span`, up to the last whole one of `whole`, where
// `span` lies.
void prefault(std::span<unsigned char> span, std::span<unsigned char> whole)
{
    const std::size_t page = iot_llm_sim::base_page_bytes();
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): page arithmetic on addresses
    const auto start = reinterpret_cast<std::uintptr_t>(span.data());
    const auto whole_start = reinterpret_cast<std::uintptr_t>(whole.data());
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = std::min((start + span.size() + page - 1) / page * page,
                                        (whole_start + whole.size()) / page * page);
    if (end > first) {
        iot_llm_sim::populate_for_writing(whole.subspan(first - whole_start, end - first));
    }
}

// Writes `memory` from `offset` on small pages, each chunk faulted in and then filled.
void fill_on_small_pages(std::span<unsigned char> memory, std::size_t offset)
{
    while (offset < memory.size()) {
        const std::span<unsigned char> chunk = memory.subspan(
            offset, std::min(iot_llm_sim::small_page_chunk_bytes, memory.size() - offset));
        prefault(chunk, memory);
        iot_llm_sim::fill_token_blocks(chunk, offset / iot_llm_sim::token_block_bytes);
        offset += chunk.size();
    }
}

}  // namespace

void iot_llm_sim::fill_token_blocks(std::span<unsigned char> blocks, std::size_t first_block)
{
    const std::size_t count = blocks.size() / token_block_bytes;
    // A length the optimizer cannot see keeps g++ from inlining each fill as rep stosq, so that
    // both compilers' builds call the C library's memset and fill alike.
    std::size_t block_bytes = token_block_bytes;
    asm("" : "+r"(block_bytes));
    for (std::size_t k = 0; k < count; ++k) {
        std::memset(blocks.subspan(k * block_bytes, block_bytes).data(),
                    static_cast<int>((first_block + k) & 0xFF), block_bytes);
    }
    keep_writes(blocks.data());
}

std::int64_t iot_llm_sim::thread_cpu_ns()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

bool iot_llm_sim::populate_for_writing([[maybe_unused]] std::span<unsigned char> span)
{
#ifdef MADV_POPULATE_WRITE
    // It gives no advice that outlives the call; kernels before 5.14 refuse it.
    return ::madvise(span.data(), span.size(), MADV_POPULATE_WRITE) == 0;
#else
    return false;
#endif
}

iot_llm_sim::fill_outcome iot_llm_sim::fill_token_buffer(const token_buffer& buffer,
                                                         const page_judge& judge)
{
    const std::span<unsigned char> memory{buffer.block.get(), buffer.bytes};
    const std::size_t huge_page = huge_page_bytes();
    const std::size_t pages =
        buffer.advised_bytes != 0 ? (memory.size() + huge_page - 1) / huge_page : 0;
    fill_outcome outcome;
    if (pages == 0) {
        // Under a huge page a buffer takes few small pages, which the fill faults in as it goes.
        if (memory.size() >= huge_page) {
            fill_on_small_pages(memory, 0);
        } else {
            fill_token_blocks(memory, 0);
        }
        return outcome;
    }
    std::size_t offset = 0;
    std::int64_t before = judge.clock_ns(judge.state);
    while (offset < memory.size() && outcome.judged_pages < judge.pages) {
        const std::span<unsigned char> page =
            memory.subspan(offset, std::min(huge_page, memory.size() - offset));
        // Where the kernel cannot fault a page in apart from its fill, nothing can be judged:
        // the rest stays on huge pages, which only a host that backs memory anew makes slow.
        if (!judge.populate(page, judge.state)) {
            break;
        }
        const std::int64_t faulted = judge.clock_ns(judge.state);
        fill_token_blocks(page, offset / token_block_bytes);
        const std::int64_t filled = judge.clock_ns(judge.state);
        const page_touch touch{faulted - before, filled - faulted};
        before = filled;
        if (outcome.judged_pages < judge.touches.size()) {
            judge.touches[outcome.judged_pages] = touch;
        }
        ++outcome.judged_pages;
        offset += page.size();
        // The host had to back this page anew, as it mostly must the rest (a fast page followed a
        // slow one in a fifth of runs measured), and small pages cost less than that.
        if (touch.fault_ns > judge.slow_ratio * touch.fill_ns) {
            if (offset < memory.size()) {
                ::madvise(memory.subspan(offset).data(), buffer.advised_bytes - offset,
                          MADV_NOHUGEPAGE);
                fill_on_small_pages(memory, offset);
                outcome.fell_back = true;
            }
            return outcome;
        }
    }
    fill_token_blocks(memory.subspan(offset), offset / token_block_bytes);
    return outcome;
}
