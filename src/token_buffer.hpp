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

// The buffer size for `count` tokens, in 64 bits so that no count overflows; a negative count
// wraps to a size no allocator grants. None where size_t cannot hold it (32-bit targets): cut to
// size_t, it could wrap to a small buffer.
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

// What the one allocator request gave.
struct token_buffer {
    heap_buffer block;          // null where refused, and maybe where no bytes were asked for
    bool granted = false;       // the bytes asked for are there; no bytes always are
    bool on_huge_page = false;  // the block starts on a huge page
};

// One allocator request for `bytes`, on a huge page where `on_huge_page` asks it and the buffer
// holds one (and the build has them). A refused aligned request is asked again plainly, off a
// huge page: under a tight address-space limit the alignment's slack may be what does not fit.
token_buffer allocate_token_buffer(std::size_t bytes, bool on_huge_page);

}  // namespace iot_llm_sim

#endif
