#pragma once
// Shared by the random-stream tests: the reference vectors and the list of
// block kernels this machine can run.

#include <vector>

#include "json_reader.hpp"
#include "rng/chacha_block.hpp"

inline const json::Value& rng_vectors() {
    static const json::Value vectors = json::read_file(VESKO_TESTDATA_DIR "/rng_vectors.json");
    return vectors;
}

inline std::vector<vesko::BlockKernel> supported_block_kernels() {
    std::vector<vesko::BlockKernel> kernels;
    for (auto k : {vesko::BlockKernel::Portable, vesko::BlockKernel::Avx2, vesko::BlockKernel::Avx512})
        if (vesko::block_kernel_supported(k)) kernels.push_back(k);
    return kernels;
}

// Runs `body` once per supported kernel, then restores the kernel chosen at load.
template <class Body>
void for_each_block_kernel(Body body) {
    const auto chosen = vesko::active_block_kernel();
    for (auto k : supported_block_kernels()) {
        vesko::set_block_kernel(k);
        body(k);
    }
    vesko::set_block_kernel(chosen);
}
