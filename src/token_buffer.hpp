// The pieces of an inference's buffer, kept apart so they can be checked on their own.
#ifndef IOT_LLM_SIM_TOKEN_BUFFER_HPP
#define IOT_LLM_SIM_TOKEN_BUFFER_HPP

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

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

// Writes each whole block k of `buffer`, token_block_bytes long, with k mod 256, in ascending
// order, and never a byte outside `buffer`.
void fill_token_blocks(std::span<unsigned char> buffer);

}  // namespace iot_llm_sim

#endif
