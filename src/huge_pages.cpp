// Huge pages for the inference buffer while the machine serves them as fast as it clears them,
// small pages once the host has to back them anew.
#include "huge_pages.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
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
    return usable > bytes && end % iot_llm_sim::base_page_bytes() == 0;
#else
    return false;  // unknown with other C libraries, so no block is taken for one
#endif
}
#endif

}  // namespace

std::size_t iot_llm_sim::base_page_bytes()
{
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t iot_llm_sim::huge_page_bytes()
{
    // Page-table entries are 8 bytes wherever Linux has transparent huge pages (64-bit machines,
    // and 32-bit ARM only with LPAE).
    const std::size_t page = iot_llm_sim::base_page_bytes();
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
