#pragma once
// Shared by the random-stream tests: the reference vectors, and for_each_isa
// to run a body with the block kernel of each supported instruction set.

#include "isa_test_support.hpp"
#include "json_reader.hpp"
#include "rng/chacha_block.hpp"

inline const json::Value& rng_vectors() {
    static const json::Value vectors = json::read_file(VESKO_TESTDATA_DIR "/rng_vectors.json");
    return vectors;
}
