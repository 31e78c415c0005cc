// What the kernel offers of transparent huge pages: a Pi Zero's kernel has none, and a kernel
// turns them off (never) below 512 MiB of memory.
#ifndef IOT_LLM_SIM_TESTS_TRANSPARENT_HUGE_PAGES_HPP
#define IOT_LLM_SIM_TESTS_TRANSPARENT_HUGE_PAGES_HPP

#include <cstddef>
#include <fstream>
#include <string>

// The kernel's mode (always, madvise or never), the bracketed word of its setting; empty where
// it has no transparent huge pages.
inline std::string transparent_huge_page_mode()
{
    std::ifstream enabled{"/sys/kernel/mm/transparent_hugepage/enabled"};
    std::string word;
    while (enabled >> word) {
        if (word.size() > 2 && word.front() == '[' && word.back() == ']') {
            return word.substr(1, word.size() - 2);
        }
    }
    return "";
}

inline constexpr const char* no_transparent_huge_pages =
    "this kernel has no transparent huge pages";

// What the kernel says a transparent huge page is here; 0 where it has none.
inline std::size_t kernel_huge_page_bytes()
{
    std::ifstream size{"/sys/kernel/mm/transparent_hugepage/hpage_pmd_size"};
    std::size_t bytes = 0;
    size >> bytes;
    return bytes;
}

#endif
