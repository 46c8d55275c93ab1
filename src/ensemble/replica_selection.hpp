#pragma once
// Which replicas a computation runs: a contiguous range, or any list of
// replica indices (a sample re-run at chosen replicas). A replica's value
// depends only on its index, so both give the same bits for the same index.

#include <cstddef>
#include <cstdint>

namespace vesko {

// Position j holds replica first + j, or indices[j] when indices is given.
struct ReplicaSelection {
    std::uint64_t first = 0;
    const std::uint64_t* indices = nullptr;

    std::uint64_t operator[](std::size_t j) const { return indices != nullptr ? indices[j] : first + j; }

    // The selection from position `offset` on.
    ReplicaSelection from(std::uint64_t offset) const {
        return indices != nullptr ? ReplicaSelection{0, indices + offset} : ReplicaSelection{first + offset, nullptr};
    }
};

}  // namespace vesko
