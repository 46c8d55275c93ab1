// The checksum of saved byte strings is XXH64: published values of the
// algorithm, every tail length, and the little-endian word helpers.

#include <string_view>
#include <vector>

#include "check.hpp"
#include "core/checksum.hpp"

using namespace vesko;

namespace {

// Views the characters of s as bytes, without copying and without any terminating zero.
std::span<const std::byte> text(std::string_view s) { return {reinterpret_cast<const std::byte*>(s.data()), s.size()}; }

// The bytes 0, 1, ..., 255, 0, 1, ... give a fixed pattern for any length.
std::vector<std::byte> counting(std::size_t n) {
    std::vector<std::byte> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::byte>(i % 256);
    return bytes;
}

}  // namespace

TEST_CASE("xxh64 gives the algorithm's published values") {
    CHECK_EQ(xxh64(text("")), 0xEF46DB3751D8E999ULL);
    CHECK_EQ(xxh64(text("a")), 0xD24EC4F1A98C6E5BULL);
    CHECK_EQ(xxh64(text("abc")), 0x44BC2CF5AD770999ULL);
    CHECK_EQ(xxh64(text("abc"), 1), 0xBEA9CA8199328908ULL);
    // Past one 32-byte stripe, with an 8-, 4- and 1-byte tail.
    CHECK_EQ(xxh64(text("Nobody inspects the spammish repetition")), 0xFBCEA83C8A378BF1ULL);
    CHECK_EQ(xxh64(counting(768)), 0x8E03C838C596036FULL);
    CHECK_EQ(xxh64(counting(768), 0x9E3779B97F4A7C15ULL), 0x919E1C789D522E91ULL);
}

// Lengths 1 to 80 fall below, at and past a 32-byte stripe. Each bit is flipped and then flipped
// back, so every variant differs from the original in exactly one bit. Dropping the last byte must
// change the value too.
TEST_CASE("xxh64 sees any one changed bit, at any length") {
    for (std::size_t n = 1; n <= 80; ++n) {
        std::vector<std::byte> bytes = counting(n);
        const std::uint64_t whole = xxh64(bytes);
        CHECK(xxh64(std::span<const std::byte>(bytes).first(n - 1)) != whole);
        for (std::size_t bit = 0; bit < 8 * n; ++bit) {
            bytes[bit / 8] ^= static_cast<std::byte>(1u << (bit % 8));
            CHECK(xxh64(bytes) != whole);
            bytes[bit / 8] ^= static_cast<std::byte>(1u << (bit % 8));
        }
    }
}

// The least significant byte, 0x08, lands at index 0, so at[i] is 8 - i.
TEST_CASE("words are stored little-endian") {
    std::byte at[8];
    store_le64(at, 0x0102030405060708ULL);
    for (int i = 0; i < 8; ++i) CHECK_EQ(static_cast<int>(at[i]), 8 - i);
    CHECK_EQ(load_le64(at), 0x0102030405060708ULL);
}

CHECK_MAIN()
