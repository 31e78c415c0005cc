// Blocks that glibc serves from its heap, allocated and advised as the routine does, in a
// program that is not static-pie, which the C library starts with memory tagging on: exits 0
// where none was advised, 1 where one was, 2 where memory is not tagged here.
#include "huge_pages.hpp"
#include "token_buffer.hpp"

#include <cstddef>
#include <malloc.h>
#include <sys/prctl.h>

namespace {

bool memory_tagged()
{
#if defined(PR_GET_TAGGED_ADDR_CTRL) && defined(PR_MTE_TCF_MASK)
    const int control = ::prctl(PR_GET_TAGGED_ADDR_CTRL, 0, 0, 0, 0);
    return control > 0 && (static_cast<unsigned long>(control) & PR_MTE_TCF_MASK) != 0;
#else
    return false;
#endif
}

}  // namespace

int main()
{
    // cppcheck-suppress knownConditionTrueFalse ; where the machine has no tagging, always
    if (!memory_tagged()) {
        return 2;
    }
    mallopt(M_MMAP_MAX, 0);
    // Sizes over a huge page and a tag granule's multiple apart, so that a tagged block's usable
    // end meets a page boundary for some of them, as it does under qemu-aarch64.
    constexpr std::size_t first = std::size_t{2048} * iot_llm_sim::token_block_bytes;
    for (std::size_t k = 0; k < 64; ++k) {
        const std::size_t bytes = first + k * 1040;
        const iot_llm_sim::token_buffer buffer =
            iot_llm_sim::allocate_token_buffer(bytes, iot_llm_sim::huge_page_alignment(bytes));
        if (buffer.block && iot_llm_sim::advise_huge_pages(buffer) != 0) {
            return 1;
        }
    }
    return 0;
}
