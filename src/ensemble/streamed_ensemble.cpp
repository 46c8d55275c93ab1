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

}  // namespace

std::string MemoryBudgetExceeded::debug_string() const {
    return message::budget_exceeded(quoted(what), requested_bytes, cap_bytes);
}

std::vector<Chunk> plan_chunks(std::uint64_t total, std::uint64_t chunk_length) {
    std::vector<Chunk> plan;
    if (total == 0) return plan;
    if (chunk_length == 0) chunk_length = 1;
    plan.reserve(total / chunk_length + (total % chunk_length != 0 ? 1 : 0));
    for (std::uint64_t start = 0; start < total;) {
        std::uint64_t length = total - start < chunk_length ? total - start : chunk_length;
        plan.push_back({start, length});
        start += length;
    }
    return plan;
}

std::variant<std::uint64_t, MemoryBudgetExceeded> streamed_chunk_length(const MemoryBudget& budget) {
    if (budget.cap_bytes < STREAMED_REPLICA_BYTES) {
        return MemoryBudgetExceeded{budget.what, STREAMED_REPLICA_BYTES, budget.cap_bytes};
    }
    return budget.cap_bytes / STREAMED_REPLICA_BYTES;
}

}  // namespace vesko
