/*
 * Implements the budget error and the chunk length a budget allows. The error's message and
 * debug_string() are both built by budget_debug_string from the same label and byte counts, so the
 * two always agree; streamed_chunk_length throws that error when not even one replica fits.
 */
#include "ensemble/streamed_ensemble.hpp"

#include "core/messages.hpp"

namespace vesko {

namespace {

// The label in double quotes, with quotes, backslashes and control characters
// escaped so that the rendering stays on one line.
std::string quoted(const std::string& text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xf];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string budget_debug_string(const std::string& label, std::uint64_t requested_bytes, std::uint64_t cap_bytes) {
    return message::budget_exceeded(quoted(label), requested_bytes, cap_bytes);
}

}  // namespace

MemoryBudgetExceeded::~MemoryBudgetExceeded() = default;

MemoryBudgetExceeded::MemoryBudgetExceeded(std::string label, std::uint64_t requested_bytes, std::uint64_t cap_bytes)
    : FatalError(message::streamed_ensemble_refused(budget_debug_string(label, requested_bytes, cap_bytes))),
      label_(std::move(label)),
      requested_bytes_(requested_bytes),
      cap_bytes_(cap_bytes) {}

std::string MemoryBudgetExceeded::debug_string() const {
    return budget_debug_string(label_, requested_bytes_, cap_bytes_);
}

std::uint64_t streamed_chunk_length(const MemoryBudget& budget) {
    if (budget.cap_bytes < STREAMED_REPLICA_BYTES) {
        throw MemoryBudgetExceeded(budget.what, STREAMED_REPLICA_BYTES, budget.cap_bytes);
    }
    // Rounds down: the default 268435456-byte cap gives 4194304 replicas per chunk, a cap of 100
    // gives 1, and a cap of 10 has already thrown above.
    return budget.cap_bytes / STREAMED_REPLICA_BYTES;
}

}  // namespace vesko
