// Huge pages for the inference buffer while the machine serves them as fast as it clears them,
// small pages once the host has to back them anew.
#include "huge_pages.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#ifdef __GLIBC__
#include <gnu/libc-version.h>
#endif
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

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
// glibc's allocator defines this in the unit that holds malloc and free, which no other allocator
// can be linked beside; a weak reference pulls nothing into a static link, and is null where
// another allocator took that unit's place.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): glibc's own name
extern "C" int __libc_mallopt(int parameter, int value) __attribute__((weak));

// Whether the allocator that serves and releases the block is glibc's. In a dynamic program
// each of its calls must lie in the C library's own object, whatever was preloaded or linked in
// its place; a static program has no shared objects to tell apart.
bool allocator_is_c_library()
{
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): code addresses, only compared
    Dl_info library{};
    if (::dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &library) == 0) {
        return &__libc_mallopt != nullptr;
    }
    const std::array<void*, 3> calls{reinterpret_cast<void*>(&posix_memalign),
                                     reinterpret_cast<void*>(&malloc_usable_size),
                                     reinterpret_cast<void*>(&free)};
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    return std::ranges::all_of(calls, [&library](void* call) {
        Dl_info found{};
        return ::dladdr(call, &found) != 0 && found.dli_fbase == library.dli_fbase;
    });
}

// valgrind runs glibc's calls in place under their own addresses, yet serves blocks of its own.
// Its client request, a sequence of rotations that sum to none, is a no-op on a real processor
// and answers nonzero under valgrind; on other machines nothing is known, and the usable-size
// check below still holds.
bool under_valgrind()
{
    unsigned long answer = 0;
#if defined(__x86_64__) || defined(__aarch64__)
    std::array<unsigned long, 6> request{0x1001};  // RUNNING_ON_VALGRIND
#endif
#if defined(__x86_64__)
    asm volatile("rolq $3, %%rdi; rolq $13, %%rdi; rolq $61, %%rdi; rolq $51, %%rdi\n\t"
                 "xchgq %%rbx, %%rbx"
                 : "=d"(answer)
                 : "a"(request.data()), "0"(answer)
                 : "cc", "memory");
#elif defined(__aarch64__)
    asm volatile("mov x3, %1\n\tmov x4, %2\n\t"
                 "ror x12, x12, #3; ror x12, x12, #13; ror x12, x12, #51; ror x12, x12, #61\n\t"
                 "orr x10, x10, x10\n\tmov %0, x3"
                 : "=r"(answer)
                 : "r"(answer), "r"(request.data())
                 : "cc", "memory", "x3", "x4");
#endif
    return answer != 0;
}

// With memory tagging on (arm64's MTE), glibc sizes blocks to the tag granule, so that a heap
// block's usable end can fall on a page boundary too.
bool memory_tagged()
{
#if defined(PR_GET_TAGGED_ADDR_CTRL) && defined(PR_MTE_TCF_MASK)
    const int control = ::prctl(PR_GET_TAGGED_ADDR_CTRL, 0, 0, 0, 0);
    return control > 0 && (static_cast<unsigned long>(control) & PR_MTE_TCF_MASK) != 0;
#else
    return false;
#endif
}
#endif

// glibc gives a block a mapping of its own, which free() unmaps whole, and then the block's
// usable bytes run to the mapping's end, a page boundary; a block carved from a heap ends a
// size field's width past the next block's start, never on one. Either way they exceed a request
// of whole 16-byte units, which a replaced allocator under valgrind reports as usable exactly.
// Decided from this block alone, whatever other threads allocate meanwhile.
// cppcheck-suppress [constParameter, constParameterPointer] ; malloc_usable_size takes it non-const
bool is_own_mapping([[maybe_unused]] unsigned char* block, [[maybe_unused]] std::size_t bytes)
{
#ifdef __GLIBC__
    if (!allocator_is_c_library() || under_valgrind() || memory_tagged()) {
        return false;
    }
    const std::size_t usable = malloc_usable_size(block);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): page arithmetic on its address
    const auto end = reinterpret_cast<std::uintptr_t>(block) + usable;
    return usable > bytes && end % base_page_bytes() == 0;
#else
    return false;  // unknown with other C libraries, so no block is taken for one
#endif
}
#endif

// Small pages are cheaper faulted in by one call for many than one fault at a time as the fill
// reaches them, and cheaper still a chunk at a time, each filled right after: of chunks from
// 64 KiB to 4 MiB, 256 KiB took the least CPU time warm, 8% less than one call over the whole
// buffer, and as little as any cold (measured).
constexpr std::size_t small_page_chunk_bytes = std::size_t{256} << 10;

// Faults in the small pages that start in `span`, up to the last whole one of `whole`, where
// `span` lies.
void prefault(std::span<unsigned char> span, std::span<unsigned char> whole)
{
    const std::size_t page = base_page_bytes();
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
        const std::span<unsigned char> chunk =
            memory.subspan(offset, std::min(small_page_chunk_bytes, memory.size() - offset));
        prefault(chunk, memory);
        iot_llm_sim::fill_token_blocks(chunk, offset / iot_llm_sim::token_block_bytes);
        offset += chunk.size();
    }
}

}  // namespace

std::size_t iot_llm_sim::huge_page_bytes()
{
    // Page-table entries are 8 bytes wherever Linux has transparent huge pages (64-bit machines,
    // and 32-bit ARM only with LPAE).
    const std::size_t page = base_page_bytes();
    return page * (page / sizeof(std::uint64_t));
}

std::size_t iot_llm_sim::huge_page_alignment([[maybe_unused]] std::size_t bytes)
{
#if IOT_LLM_SIM_HUGE_PAGES
    // glibc maps the alignment beyond the request and starts the block where it falls; two huge
    // pages of it leave room for the last, partly used huge page in most placements.
    const std::size_t huge_page = huge_page_bytes();
    return bytes >= huge_page ? 2 * huge_page : 0;
#else
    return 0;
#endif
}

std::size_t iot_llm_sim::advise_huge_pages([[maybe_unused]] const token_buffer& buffer)
{
#if IOT_LLM_SIM_HUGE_PAGES
    const std::size_t huge_page = huge_page_bytes();
    // cppcheck-suppress knownConditionTrueFalse ; it follows neither weak symbols nor asm outputs
    if (buffer.bytes < huge_page || !is_own_mapping(buffer.block.get(), buffer.bytes)) {
        return 0;
    }
    // Whole huge pages, up to what the block really holds, so that the last, partly used one
    // forms too.
    const std::size_t pages = (buffer.bytes + huge_page - 1) / huge_page;
    const std::size_t advised = std::min(pages * huge_page, malloc_usable_size(buffer.block.get()));
    // A kernel without huge pages says no: small pages, as anywhere.
    return ::madvise(buffer.block.get(), advised, MADV_HUGEPAGE) == 0 ? advised : 0;
#else
    return 0;
#endif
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
    // Every huge page is judged: a cold run's slow page can come late, and judging a page costs
    // two reads of the clock. Judging all took cold runs' CPU median 0.74 of judging the first
    // half's after 1 s idle and 0.84 after 2.2 s (measured, n = 40 each).
    std::int64_t before = judge.clock_ns(judge.state);
    while (offset < memory.size()) {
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
