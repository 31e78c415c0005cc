// The line that the first-touch program prints and the whole-run benchmark reads back, one
// definition for both: the judge's ratio K, whether the run fell back to small pages, the
// release and each huge page's span's fault (or, on small pages, its populate) and fill, in
// thread CPU ns, a huge page being slow where its fault took more than K times its fill:
//   slow_ratio K fell_back F release_ns R pages FAULT/FILL...
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace first_touch {

struct page_touch {
    long long fault_ns = 0;
    long long fill_ns = 0;
};

struct line {
    long long slow_ratio = 0;
    bool fell_back = false;
    long long release_ns = 0;
    std::vector<page_touch> pages;
};

inline bool slow(const page_touch& page, const line& run)
{
    return page.fault_ns > run.slow_ratio * page.fill_ns;
}

// False where it could not be written.
inline bool write_line(std::FILE* out, const line& run)
{
    bool written = std::fprintf(out, "slow_ratio %lld fell_back %d release_ns %lld pages",
                                run.slow_ratio, run.fell_back ? 1 : 0, run.release_ns) > 0;
    for (const page_touch& page : run.pages) {
        written = written && std::fprintf(out, " %lld/%lld", page.fault_ns, page.fill_ns) > 0;
    }
    return written && std::fputc('\n', out) != EOF && std::fflush(out) == 0;
}

inline std::optional<line> parse_line(const std::string& text)
{
    line run;
    int fell_back = 0;
    int used = 0;
    // NOLINTNEXTLINE(cert-err34-c): the counts are checked, the numbers are our own program's
    if (std::sscanf(text.c_str(), "slow_ratio %lld fell_back %d release_ns %lld pages%n",
                    &run.slow_ratio, &fell_back, &run.release_ns, &used) != 3) {
        return std::nullopt;
    }
    run.fell_back = fell_back != 0;
    auto at = static_cast<std::size_t>(used);
    page_touch page;
    int page_used = 0;
    // NOLINTNEXTLINE(cert-err34-c): as above
    while (std::sscanf(&text[at], " %lld/%lld%n", &page.fault_ns, &page.fill_ns, &page_used) == 2) {
        run.pages.push_back(page);
        at += static_cast<std::size_t>(page_used);
    }
    return run;
}

}  // namespace first_touch
