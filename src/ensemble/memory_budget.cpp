#include "ensemble/memory_budget.hpp"

#include <cstdlib>

namespace vesko {
namespace {

// Decodes one UTF-8 scalar value at text[at]; returns its length in bytes, or
// 0 when the bytes there are not well-formed UTF-8 (overlong forms, surrogates
// and values above U+10FFFF included).
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& out) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const std::size_t left = text.size() - at;
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(k) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    out = value;
    return length;
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view digits) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::optional<std::uint64_t> parse_max_bytes(std::string_view text) {
    // One pass validates the whole text and finds the first and last
    // characters that are not white space.
    std::size_t first = text.size();
    std::size_t last_end = 0;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c;
        const std::size_t length = decode_utf8(text, at, c);
        if (length == 0) return std::nullopt;
        if (!is_white_space(c)) {
            if (first == text.size()) first = at;
            last_end = at + length;
        }
        at += length;
    }
    if (first == text.size()) return std::nullopt;
    return parse_unsigned_decimal(text.substr(first, last_end - first));
}

MemoryBudget budget_from_env(std::uint64_t default_cap, std::string what) {
    const char* value = std::getenv(MAX_BYTES_VARIABLE);
    std::uint64_t cap = default_cap;
    if (value != nullptr) cap = parse_max_bytes(value).value_or(default_cap);
    return MemoryBudget{std::move(what), cap};
}

}  // namespace vesko
