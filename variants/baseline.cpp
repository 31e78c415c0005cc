// The straightforward workload, for comparison: one malloc, a memset per 1024-byte block, free.
// It prints the same report as iot_llm_sim so that both runs do the same output work.
#include "inference.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main()
{
    constexpr int tokens = iot_llm_sim::program_tokens;
    constexpr std::size_t block = 1024;
    std::puts("IoT LLM Simulation Starting...");
    std::puts("System: 16GB RAM, x86_64 architecture");
    std::printf("Starting LLM inference simulation for %d tokens...\n", tokens);
    const std::size_t bytes = std::size_t{tokens} * block;
    auto* buffer = static_cast<unsigned char*>(std::malloc(bytes));
    if (buffer == nullptr) {
        std::puts("Memory allocation failed!");
        return 1;
    }
    for (int k = 0; k < tokens; ++k) {
        std::memset(buffer + static_cast<std::size_t>(k) * block, k & 0xFF, block);
    }
    // Without this barrier clang drops the allocation and the writes, and there is no baseline.
    asm volatile("" : : "r"(buffer) : "memory");
    std::printf("LLM inference completed for %d tokens using %zu bytes\n", tokens, bytes);
    std::free(buffer);
    std::puts("IoT LLM Simulation Completed Successfully!");
    return 0;
}
