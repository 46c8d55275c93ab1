#pragma once
// The host-memory cap of streamed ensembles and recorded paths, read from
// VESKO_MAX_BYTES. A value that is not a plain unsigned decimal falls back to
// the default silently.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesko {

inline constexpr std::uint64_t DEFAULT_MAX_BYTES = 268435456;  // 256 MiB
inline constexpr const char* MAX_BYTES_VARIABLE = "VESKO_MAX_BYTES";

struct MemoryBudget {
    std::string what;
    std::uint64_t cap_bytes;
};

// The cap written in `text` (raw bytes of the variable), or nothing when the
// text is not valid UTF-8 or, once trimmed of Unicode White_Space, is not an
// unsigned 64-bit decimal with at most one leading '+'.
std::optional<std::uint64_t> parse_max_bytes(std::string_view text);

// Reads VESKO_MAX_BYTES afresh on every call.
MemoryBudget budget_from_env(std::uint64_t default_cap, std::string what);

}  // namespace vesko
