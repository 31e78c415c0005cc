// One inference's buffer, allocated and filled as the routine does, printing each judged huge
// page's fault and fill, in thread CPU ns, and whether the fill moved the rest to small pages:
//   first_touch [never]     never: judge no page slow, to see the machine's own distribution
#include "buffer_fill.hpp"
#include "huge_pages.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>

int main(int argc, char** argv)
{
    constexpr std::size_t bytes = std::size_t{24000} * 1024;
    iot_llm_sim::page_judge judge;
    const std::span<char*> args(argv, static_cast<std::size_t>(argc));
    if (args.size() > 1 && std::strcmp(args[1], "never") == 0) {
        judge.slow_ratio = std::numeric_limits<std::int64_t>::max() / (std::int64_t{1} << 32);
    }
    std::array<iot_llm_sim::page_touch, 64> touches{};
    judge.touches = touches;
    const iot_llm_sim::token_buffer buffer = iot_llm_sim::allocate_advised_buffer(bytes);
    if (!buffer.block) {
        std::puts("Memory allocation failed!");
        return 1;
    }
    const iot_llm_sim::fill_outcome outcome = iot_llm_sim::fill_token_buffer(buffer, judge);
    std::printf("slow_ratio %" PRId64 " fell_back %d pages", judge.slow_ratio,
                outcome.fell_back ? 1 : 0);
    for (const iot_llm_sim::page_touch& touch :
         std::span{touches}.first(std::min(outcome.judged_pages, touches.size()))) {
        std::printf(" %" PRId64 "/%" PRId64, touch.fault_ns, touch.fill_ns);
    }
    std::puts("");
    return 0;
}
