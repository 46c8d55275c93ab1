/*
 * Defines the out-of-line destructors that act as the exception types' key functions, and the
 * helpers that throw FatalError with the caller's source location passed down from their default
 * argument.
 */
#include "core/fatal_error.hpp"

#include "core/messages.hpp"

namespace vesko {

FatalError::FatalError(std::string message, std::source_location where) : message_(std::move(message)), where_(where) {}
FatalError::~FatalError() = default;
MemoryRefused::~MemoryRefused() = default;
Interrupted::~Interrupted() = default;

void fail(std::string message, std::source_location where) { throw FatalError(std::move(message), where); }

void fail_index_out_of_bounds(std::uint64_t len, std::uint64_t index, std::source_location where) {
    throw FatalError(message::index_out_of_bounds(len, index), where);
}

}  // namespace vesko
