// The inference's buffer: its size and its one allocation.
#ifndef IOT_LLM_SIM_TOKEN_BUFFER_HPP
#define IOT_LLM_SIM_TOKEN_BUFFER_HPP

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace iot_llm_sim {

inline constexpr std::size_t token_block_bytes = 1024;

// The buffer size for `count` tokens. Computed in 64 bits so that no count overflows; a negative
// count wraps to a size no allocator grants. None where size_t cannot hold the size (on 32-bit
// targets, for negative counts and from 4194304 tokens): cut to size_t, it could wrap to a small
// buffer, or to none at all.
constexpr std::optional<std::size_t> token_buffer_bytes(std::int32_t count)
{
    const auto bytes =
        static_cast<std::uint64_t>(std::int64_t{count} * std::int64_t{token_block_bytes});
    if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
        if (bytes > std::numeric_limits<std::size_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::size_t>(bytes);
}

struct free_deleter {
    void operator()(unsigned char* block) const noexcept;
};
using heap_buffer = std::unique_ptr<unsigned char, free_deleter>;

// One allocator request's block of `bytes`, and the huge-page advice given over it, if any.
struct token_buffer {
    heap_buffer block;
    std::size_t bytes = 0;
    std::size_t advised_bytes = 0;  // from its start, as allocate_advised_buffer gave it; 0: none
};

// One allocator request for `bytes`, aligned to `alignment` where that is not 0. An aligned
// request that is refused is asked again plainly: the alignment costs address space, and under a
// tight limit the plain request may still fit. A null block is a refusal.
token_buffer allocate_token_buffer(std::size_t bytes, std::size_t alignment);

}  // namespace iot_llm_sim

#endif
