// Huge pages for the inference buffer while they come fast, small pages once one does not.
#include "page_placement.hpp"

#include "token_buffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#ifdef __GLIBC__
#include <gnu/libc-version.h>
#endif
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

#ifndef IOT_LLM_SIM_HUGE_PAGES
#define IOT_LLM_SIM_HUGE_PAGES 1
#endif

namespace {

// The machine's page size, which the C library has from the kernel at start-up: no system call.
std::size_t base_page_bytes()
{
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

#if IOT_LLM_SIM_HUGE_PAGES
#ifdef __GLIBC__
// Only the C library's allocator is known to say, through a block's usable size, how it holds
// the block; under valgrind, or with another allocator put in its place, nothing is known.
bool allocator_is_c_library()
{
    if (RUNNING_ON_VALGRIND != 0) {
        return false;
    }
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): code addresses, only compared
    Dl_info allocator{};
    Dl_info library{};
    const int found_allocator = ::dladdr(reinterpret_cast<void*>(&posix_memalign), &allocator);
    const int found_library = ::dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &library);
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    // A static program has no shared objects to tell apart: both lookups fail alike.
    return found_allocator == found_library &&
           (found_allocator == 0 || allocator.dli_fbase == library.dli_fbase);
}
#endif

// glibc gives a block a mapping of its own, which free() unmaps whole, and then the block's
// usable bytes run to the mapping's end, a page boundary; a block carved from a heap ends a
// size field's width past the next block's start, never on one. Decided from this block alone,
// whatever other threads allocate meanwhile.
// cppcheck-suppress [constParameter, constParameterPointer] ; malloc_usable_size takes it non-const
bool is_own_mapping([[maybe_unused]] unsigned char* block)
{
#ifdef __GLIBC__
    if (!allocator_is_c_library()) {
        return false;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): page arithmetic on its address
    const auto end = reinterpret_cast<std::uintptr_t>(block) + malloc_usable_size(block);
    return end % base_page_bytes() == 0;
#else
    return false;  // unknown with other C libraries, so no block is taken for one
#endif
}
#endif

// Small pages are cheaper faulted in by one call for the whole span than one fault at a time as
// the fill reaches them. It gives no advice that outlives the call; a kernel without it says no.
void prefault(std::span<unsigned char> span)
{
#ifdef MADV_POPULATE_WRITE
    const std::size_t page = base_page_bytes();
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): page arithmetic on its address
    const auto start = reinterpret_cast<std::uintptr_t>(span.data());
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + span.size()) / page * page;
    if (end > first) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    }
#else
    static_cast<void>(span);
#endif
}

}  // namespace

void iot_llm_sim::free_deleter::operator()(unsigned char* block) const noexcept
{
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): the RAII owner
    std::free(block);
}

std::size_t iot_llm_sim::huge_page_bytes()
{
    // Page-table entries are 8 bytes wherever Linux has transparent huge pages (64-bit machines,
    // and 32-bit ARM only with LPAE).
    const std::size_t page = base_page_bytes();
    return page * (page / sizeof(std::uint64_t));
}

std::int64_t iot_llm_sim::monotonic_ns()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

iot_llm_sim::first_touch_judge iot_llm_sim::measured_judge()
{
    // A 2 MiB huge page's first touch (fault, clear and fill), over 825 pages of whole runs on a
    // virtual machine whose host takes free memory back: 0.24 ms median and 0.40 ms p99 (1.07 ms
    // at most) while the host still backed the page, 4.6 ms median and never under 3.2 ms once
    // it had to back it again; nothing in between. 1 ms per MiB lies in that gap, and above what
    // the same bytes cost on small pages (about 0.5 ms per MiB).
    first_touch_judge judge;
    judge.slow_ns_per_mib = 1'000'000;
    return judge;
}

iot_llm_sim::token_buffer iot_llm_sim::allocate_token_buffer(std::size_t bytes)
{
#if IOT_LLM_SIM_HUGE_PAGES
    const std::size_t huge_page = huge_page_bytes();
    if (bytes >= huge_page) {
        // glibc maps the alignment beyond the request and starts the block where it falls; two
        // huge pages of it leave room for the last, partly used huge page in most placements.
        void* memory = nullptr;
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): handed straight to its RAII owner
        if (posix_memalign(&memory, 2 * huge_page, bytes) == 0) {
            token_buffer buffer{heap_buffer{static_cast<unsigned char*>(memory)}, bytes, 0};
            if (is_own_mapping(buffer.block.get())) {
                // Whole huge pages, up to what the block really holds, so that the last, partly
                // used one forms too.
                const std::size_t pages = (bytes + huge_page - 1) / huge_page;
                buffer.advised_bytes =
                    std::min(pages * huge_page, malloc_usable_size(buffer.block.get()));
                if (::madvise(buffer.block.get(), buffer.advised_bytes, MADV_HUGEPAGE) != 0) {
                    buffer.advised_bytes = 0;  // a kernel without them: small pages, as anywhere
                }
            }
            return buffer;
        }
        // The alignment costs up to two huge pages of address space beyond the buffer; under a
        // tight limit the plain request below may still fit. A refused request allocated nothing.
        // cppcheck-suppress memleak
    }
#endif
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): to its owner
    return {heap_buffer{static_cast<unsigned char*>(std::malloc(bytes))}, bytes, 0};
}

iot_llm_sim::fill_outcome iot_llm_sim::fill_token_buffer(const token_buffer& buffer,
                                                         const first_touch_judge& judge)
{
    const std::span<unsigned char> memory{buffer.block.get(), buffer.bytes};
    const std::size_t huge_page = huge_page_bytes();
    fill_outcome outcome;
    std::size_t offset = 0;
    // Page by page writes the bytes of one fill of the whole where each huge page starts a new
    // period of the pattern, 256 blocks.
    if (buffer.advised_bytes != 0 && huge_page % (256 * token_block_bytes) == 0) {
        const std::int64_t slow_ns =
            judge.slow_ns_per_mib * static_cast<std::int64_t>(huge_page >> 20);
        const std::size_t pages = (memory.size() + huge_page - 1) / huge_page;
        std::size_t fast_pages = 0;
        while (offset < memory.size()) {
            const std::size_t length = std::min(huge_page, memory.size() - offset);
            const std::int64_t start = judge.clock_ns(judge.clock_state);
            fill_token_blocks(memory.subspan(offset, length));
            const std::int64_t took = judge.clock_ns(judge.clock_state) - start;
            if (outcome.judged_pages < judge.touch_ns.size()) {
                judge.touch_ns[outcome.judged_pages] = took;
            }
            ++outcome.judged_pages;
            offset += length;
            if (took <= slow_ns) {
                ++fast_pages;
                continue;
            }
            // After a slow page the rest is as slow, each page backed anew by the host, while
            // small pages cost what they always do. Unless half the buffer came fast: those pages
            // are the ones that runs just freed, kept on this CPU's free lists, which the host
            // never takes back. A run that moves to small pages gives back only the huge pages it
            // used, so the next run here meets one more fast page and moves too (5, 6, 7, ...
            // fast pages in successive runs, measured); backing the rest restores them all.
            if (offset < memory.size() && 2 * fast_pages < pages) {
                ::madvise(memory.subspan(offset).data(), buffer.advised_bytes - offset,
                          MADV_NOHUGEPAGE);
                prefault(memory.subspan(offset));
                outcome.fell_back = true;
            }
            break;
        }
    } else if (memory.size() >= huge_page) {
        prefault(memory);
    }
    fill_token_blocks(memory.subspan(offset));
    return outcome;
}
