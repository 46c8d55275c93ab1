#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>

#include "core/exception_type.hpp"

namespace vesko {

// A broken invariant inside a computation. It unwinds the whole call, crosses
// worker threads unchanged (as std::exception_ptr) and reaches Python as
// PanicException carrying exactly `what()`.
class VESKO_EXCEPTION_TYPE FatalError : public std::exception {
public:
    explicit FatalError(std::string message, std::source_location where = std::source_location::current());
    ~FatalError() override;
    const char* what() const noexcept override { return message_.c_str(); }
    const std::source_location& where() const noexcept { return where_; }

private:
    std::string message_;
    std::source_location where_;
};

[[noreturn]] void fail(std::string message, std::source_location where = std::source_location::current());

// "index out of bounds: the len is L but the index is I"
[[noreturn]] void fail_index_out_of_bounds(std::uint64_t len, std::uint64_t index,
                                           std::source_location where = std::source_location::current());

// A request that would need more memory than the process may use. Reaches
// Python as MemoryError with this message (std::bad_alloc reaches it too, bare).
class VESKO_EXCEPTION_TYPE MemoryRefused : public std::exception {
public:
    explicit MemoryRefused(std::string message) : message_(std::move(message)) {}
    ~MemoryRefused() override;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The host asked the computation to stop (Ctrl-C). The host's own exception is
// already pending when this reaches the edge of the call.
class VESKO_EXCEPTION_TYPE Interrupted : public std::exception {
public:
    ~Interrupted() override;
    const char* what() const noexcept override { return "interrupted"; }
};

}  // namespace vesko
