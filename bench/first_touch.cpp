// One inference's buffer, allocated and filled as the routine does, printing how long each huge
// page's first touch took, in ns, and whether the fill moved the rest to small pages:
//   first_touch [never]     never: judge no page slow, to see the machine's own distribution
#include "page_placement.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

int main(int argc, char** argv)
{
    constexpr std::size_t bytes = std::size_t{24000} * 1024;
    iot_llm_sim::first_touch_judge judge = iot_llm_sim::measured_judge();
    if (argc > 1 && std::strcmp(argv[1], "never") == 0) {
        judge.slow_ns_per_mib = INT64_MAX / 1024;
    }
    std::array<std::int64_t, 64> touch_ns{};
    judge.touch_ns = touch_ns;
    const iot_llm_sim::token_buffer buffer = iot_llm_sim::allocate_token_buffer(bytes);
    if (!buffer.block) {
        std::puts("Memory allocation failed!");
        return 1;
    }
    const iot_llm_sim::fill_outcome outcome = iot_llm_sim::fill_token_buffer(buffer, judge);
    const std::int64_t slow_ns =
        judge.slow_ns_per_mib * static_cast<std::int64_t>(iot_llm_sim::huge_page_bytes() >> 20);
    std::printf("slow_ns %" PRId64 " fell_back %d pages", slow_ns, outcome.fell_back ? 1 : 0);
    for (const std::int64_t ns :
         std::span{touch_ns}.first(std::min(outcome.judged_pages, touch_ns.size()))) {
        std::printf(" %" PRId64, ns);
    }
    std::puts("");
    return 0;
}
