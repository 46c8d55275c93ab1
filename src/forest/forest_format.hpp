#pragma once
// The saved form of a fitted forest: a byte string that holds every tree node
// for node and bit for bit, so that a forest read back predicts exactly as the
// one that was saved. Every field is a little-endian 64-bit word (a float as
// its IEEE bits):
//
//   "VESKOFST"                     signature
//   version                        FOREST_FORMAT_VERSION
//   length                         of the whole byte string, checksum included
//   n_features, n_trees
//   node count                     one per tree, in tree order
//   nodes                          tree after tree, each in pre-order, 3 words:
//                                  split: right child offset (>= 2), feature, threshold
//                                  leaf:  0, 0, value
//   checksum                       xxh64 of every byte before it
//
// Reading trusts nothing: a byte string that is cut short, extended, damaged,
// of another format or version, or whose trees could make a walk leave its
// nodes or read a row entry beyond the forest's features is refused before
// any tree is built.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "core/exception_type.hpp"
#include "forest/forest.hpp"

namespace vesko {

inline constexpr std::uint64_t FOREST_FORMAT_VERSION = 1;
inline constexpr char FOREST_SIGNATURE[8] = {'V', 'E', 'S', 'K', 'O', 'F', 'S', 'T'};

// A byte string that is not a forest this program can read; what() says why.
class VESKO_EXCEPTION_TYPE ForestFormatError : public std::exception {
public:
    explicit ForestFormatError(std::string message) : message_(std::move(message)) {}
    ~ForestFormatError() override;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The exact length of the saved form of `forest`.
std::size_t saved_forest_size(const ForestModel& forest);

// Writes the saved form into `out`, which holds exactly saved_forest_size bytes.
void save_forest(const ForestModel& forest, std::span<std::byte> out);

// The forest saved in `data`, with the walk copies of its shallow trees built
// as growth builds them. Throws ForestFormatError for anything else.
ForestModel load_forest(std::span<const std::byte> data);

}  // namespace vesko
