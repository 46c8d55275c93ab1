#pragma once
// CONTRACT HEADER (to be completed by the ensemble implementation).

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

// The cap written in VESKO_MAX_BYTES, or nothing when the text is not a valid
// cap (then the default applies silently).
std::optional<std::uint64_t> parse_max_bytes(std::string_view text);

// Reads VESKO_MAX_BYTES afresh on every call.
MemoryBudget budget_from_env(std::uint64_t default_cap, std::string what);

}  // namespace vesko
