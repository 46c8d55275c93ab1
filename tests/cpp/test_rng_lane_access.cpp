// The word-level access of lane kernels: reading the buffer directly and
// keeping unread words across a refill leave the word sequence unchanged.

#include <cstdint>

#include "check.hpp"
#include "rng/random_stream.hpp"

using vesko::RandomStream;

TEST_CASE("ensure_words keeps the word sequence whatever is left in the buffer") {
    // Reads `step` words at a time straight from the buffer after ensuring
    // them, and compares with plain next_u32 reads of the same stream.
    for (std::uint32_t step : {1u, 2u, 5u, 6u, RandomStream::CARRY_WORDS}) {
        for (std::uint32_t skip : {0u, 1u, 3u, 250u, 255u}) {
            auto reference = RandomStream::from_seed(42);
            auto lane = RandomStream::from_seed(42);
            for (std::uint32_t k = 0; k < skip; ++k) {
                reference.next_u32();
                lane.next_u32();
            }
            const auto words = lane.words();
            for (int round = 0; round < 300; ++round) {
                lane.ensure_words(step);
                const std::uint32_t index = lane.word_index();
                CHECK(index + step <= RandomStream::END_WORD);
                for (std::uint32_t k = 0; k < step; ++k) CHECK_EQ(words[index + k], reference.next_u32());
                lane.set_word_index(index + step);
            }
            // The stream goes on from there with its own reads.
            CHECK_EQ(lane.next_u64(), reference.next_u64());
            CHECK_EQ(lane.next_u32(), reference.next_u32());
        }
    }
}

TEST_CASE("the word view keeps its address and its zero padding for the stream's life") {
    const auto padding_is_zero = [](const RandomStream& stream) {
        for (std::uint32_t k = RandomStream::END_WORD; k < RandomStream::READABLE_WORDS; ++k)
            if (stream.words()[k] != 0) return false;
        return true;
    };
    auto stream = RandomStream::from_seed(7);
    const std::uint32_t* const at = stream.words().data();
    CHECK(padding_is_zero(stream));
    for (int i = 0; i < 1000; ++i) stream.next_u64();  // several refills
    stream.ensure_words(RandomStream::CARRY_WORDS);
    CHECK(padding_is_zero(stream));
    stream = RandomStream::from_seed(8);
    CHECK(stream.words().data() == at);
    CHECK(padding_is_zero(stream));
}

CHECK_MAIN()
