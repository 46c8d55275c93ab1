/*
 * Tests parsing of the VESKO_MAX_BYTES text and the budget read from it. The table fixes the
 * accepted form: optional Unicode White_Space around an optional single '+' and ASCII decimal
 * digits that fit in 64 bits. Anything else, including invalid UTF-8, parses to nothing.
 * budget_from_env reads the variable on each call, takes a valid value as the cap, and falls back
 * to the given default when the variable is unset or does not parse.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include "check.hpp"
#include "ensemble/memory_budget.hpp"

using vesko::parse_max_bytes;

namespace {

// One row holds an input text and the cap it must parse to, or nullopt when the text must be
// rejected.
struct ParseCase {
    std::string text;
    std::optional<std::uint64_t> cap;
};

// Escapes are cut from the digits after them by literal concatenation; the
// formatter would put each piece on a line of its own.
// clang-format off
const ParseCase PARSE_CASES[] = {
    {"1024", 1024},
    {"  1024\t", 1024},
    {"\t\n1024 \r", 1024},
    {"\xE3\x80\x80" "1024" "\xE3\x80\x80", 1024},  // U+3000 ideographic space
    {"\xC2\xA0" "7" "\xE2\x80\xA9", 7},            // U+00A0, U+2029
    {"+64", 64},
    {"0", 0},
    {"007", 7},
    {"18446744073709551615", UINT64_MAX},
    {"-1", std::nullopt},
    {"-0", std::nullopt},
    {"256MiB", std::nullopt},
    {"1e6", std::nullopt},
    {"0x100", std::nullopt},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"++1", std::nullopt},
    {"+-1", std::nullopt},
    {"1 2", std::nullopt},
    {"1_000", std::nullopt},
    {"18446744073709551616", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"\xEF\xBC\x91", std::nullopt},           // fullwidth digit one
    {"\xE2\x80\x8B" "1", std::nullopt},       // zero-width space is not White_Space
    {"12\xFF", std::nullopt},                 // invalid UTF-8
    {"\xC0\xB1", std::nullopt},               // overlong '1'
    {"\xED\xA0\x80" "1", std::nullopt},       // surrogate
    {"1\xE3\x80", std::nullopt},              // truncated sequence
};
// clang-format on

}  // namespace

TEST_CASE("parse_max_bytes table") {
    for (const auto& c : PARSE_CASES) {
        const auto parsed = parse_max_bytes(c.text);
        // A failure reports the input text, since every row of the loop shares one source line.
        if (parsed != c.cap) check::report(__FILE__, __LINE__, "parse_max_bytes(\"" + c.text + "\")");
    }
}

TEST_CASE("budget_from_env reads the variable on every call") {
    unsetenv("VESKO_MAX_BYTES");
    auto budget = vesko::budget_from_env(vesko::DEFAULT_MAX_BYTES, "host ensemble");
    // 268435456 bytes is 256 MiB, the default budget.
    CHECK_EQ(budget.cap_bytes, std::uint64_t{268435456});
    CHECK(budget.what == "host ensemble");

    setenv("VESKO_MAX_BYTES", " 1024 ", 1);
    CHECK_EQ(vesko::budget_from_env(vesko::DEFAULT_MAX_BYTES, "x").cap_bytes, std::uint64_t{1024});
    setenv("VESKO_MAX_BYTES", "256MiB", 1);
    // A value that does not parse falls back to the default passed in, not to zero.
    CHECK_EQ(vesko::budget_from_env(vesko::DEFAULT_MAX_BYTES, "x").cap_bytes, vesko::DEFAULT_MAX_BYTES);
    setenv("VESKO_MAX_BYTES", "\xFF\xFE", 1);
    CHECK_EQ(vesko::budget_from_env(77, "x").cap_bytes, std::uint64_t{77});
    setenv("VESKO_MAX_BYTES", "0", 1);
    // A valid 0 is taken as a cap of zero rather than as a fallback.
    CHECK_EQ(vesko::budget_from_env(77, "x").cap_bytes, std::uint64_t{0});
    unsetenv("VESKO_MAX_BYTES");
}

CHECK_MAIN()
