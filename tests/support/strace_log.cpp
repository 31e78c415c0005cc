#include "strace_log.hpp"

#include <array>
#include <cstdio>
#include <sstream>

std::vector<memory_call> memory_calls(const std::string& log)
{
    std::vector<memory_call> calls;
    std::istringstream lines{log};
    std::string line;
    while (std::getline(lines, line)) {
        memory_call call;
        std::array<char, 32> advice{};
        unsigned long address = 0;
        unsigned long length = 0;
        unsigned long result = 0;
        // NOLINTBEGIN(cert-err34-c): each form's count of fields is checked
        // 32-bit ABIs map with mmap2, whose offset counts pages.
        if (std::sscanf(line.c_str(), "mmap(NULL, %lu, %*[^)]) = %lx", &length, &result) == 2 ||
            std::sscanf(line.c_str(), "mmap2(NULL, %lu, %*[^)]) = %lx", &length, &result) == 2) {
            call = {.name = "mmap", .address = 0, .length = length, .advice = {}, .result = result};
        } else if (std::sscanf(line.c_str(), "munmap(%lx, %lu)", &address, &length) == 2) {
            call = {
                .name = "munmap", .address = address, .length = length, .advice = {}, .result = 0};
        } else if (std::sscanf(line.c_str(), "madvise(%lx, %lu, %31[A-Z_])", &address, &length,
                               advice.data()) == 3) {
            call = {.name = "madvise",
                    .address = address,
                    .length = length,
                    .advice = advice.data(),
                    .result = 0};
        } else {
            continue;
        }
        // NOLINTEND(cert-err34-c)
        calls.push_back(call);
    }
    return calls;
}
