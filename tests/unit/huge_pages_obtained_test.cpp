// Whether the advised fill really gets huge pages where the kernel offers them, as the kernel
// itself counts them (AnonHugePages in smaps), not only that the advice was given.
#include "board_memory.hpp"
#include "buffer_fill.hpp"
#include "environment.hpp"
#include "huge_pages.hpp"
#include "sanitized.hpp"
#include "token_buffer.hpp"
#include "transparent_huge_pages.hpp"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace {

// The AnonHugePages of the mapping that holds `address`, in bytes; 0 where none holds it.
std::size_t anon_huge_page_bytes_at(std::uintptr_t address)
{
    std::ifstream smaps{"/proc/self/smaps"};
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        const std::size_t dash = line.find('-');
        const std::size_t space = line.find(' ');
        if (dash != std::string::npos && space != std::string::npos && dash < space &&
            line.find(':') > space) {
            const std::uint64_t start = std::stoull(line.substr(0, dash), nullptr, 16);
            const std::uint64_t end =
                std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
            inside = start <= address && address < end;
        } else if (inside && line.starts_with("AnonHugePages:")) {
            return static_cast<std::size_t>(std::stoull(line.substr(line.find(':') + 1)) * 1024);
        }
    }
    return 0;
}

// How many huge-page faults the whole system has fallen back to small pages so far: the kernel had
// none free (memory too fragmented) or the memory cgroup's limit refused one.
std::uint64_t huge_page_fault_fallbacks()
{
    std::ifstream vmstat{"/proc/vmstat"};
    std::string key;
    std::uint64_t count = 0;
    std::uint64_t fallbacks = 0;
    while (vmstat >> key >> count) {
        if (key == "thp_fault_fallback" || key == "thp_fault_fallback_charge") {
            fallbacks += count;
        }
    }
    return fallbacks;
}

TEST(HugePagesObtained, TheAdvisedFillIsBackedByHugePagesWhereTheKernelOffersThem)
{
    // cppcheck-suppress knownConditionTrueFalse ; it depends on the build and the run
    if (address_sanitized || RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << "the allocator is replaced here, and the block is not glibc's to advise";
    }
    const std::string mode = transparent_huge_page_mode();
    if (mode.empty()) {
        GTEST_SKIP() << no_transparent_huge_pages;
    }
    if (mode == "never") {
        GTEST_SKIP() << "transparent huge pages are off here (never, the kernel's default below "
                        "512 MiB of memory)";
    }
    if (!smaps_shows_this_process_advice()) {
        GTEST_SKIP() << smaps_without_advice;
    }
    // Four huge pages, each judged as the fill faults it in whole.
    const std::size_t bytes = 4 * iot_llm_sim::huge_page_bytes();
    if (const std::string short_of = memory_short_of(bytes); !short_of.empty()) {
        GTEST_SKIP() << short_of;
    }
    const iot_llm_sim::token_buffer buffer = iot_llm_sim::allocate_token_buffer(bytes, true);
    ASSERT_TRUE(buffer.on_huge_page);
    const std::uint64_t fallbacks_before = huge_page_fault_fallbacks();
    iot_llm_sim::fill_token_buffer({buffer.block.get(), bytes}, buffer.on_huge_page);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): only looked up in smaps
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.block.get());
    // The first page is judged on a huge page whatever comes after it, where the kernel has one.
    const std::size_t obtained = anon_huge_page_bytes_at(begin);
    const std::uint64_t fallbacks = huge_page_fault_fallbacks() - fallbacks_before;
    if (obtained == 0 && fallbacks != 0) {
        GTEST_SKIP() << "the kernel had no huge page to give just now (" << fallbacks
                     << " huge-page faults here fell back to small pages: memory too fragmented, "
                        "or the memory cgroup's limit)";
    }
    EXPECT_GE(obtained, iot_llm_sim::huge_page_bytes())
        << "transparent huge pages " << mode << ", no fault fell back";
}

}  // namespace
