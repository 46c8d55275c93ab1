/*
 * Parser keeps the whole source and an offset. value() uses the next non-space character to choose
 * between object, array, string, literal and number, recursing to build a tree of Value, and
 * parse() then demands that only whitespace remains. Numbers are not checked: any run of the
 * characters +-0123456789.eE is kept as text, and conversion waits for the Value accessors.
 * Malformed input throws std::runtime_error naming the offset where reading stopped.
 */
#pragma once
// A small JSON reader for the test data files. Numbers are kept as their text,
// so 64-bit integers and hex-spelled floats come back exactly.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// One struct serves every kind; only text, items or members is filled, according to kind.
struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    std::string text;  // number text, string contents, or "true"/"false"
    std::vector<Value> items;
    std::map<std::string, Value> members;

    // A missing key throws rather than returning a null Value.
    const Value& operator[](const std::string& key) const {
        auto it = members.find(key);
        if (it == members.end()) throw std::runtime_error("json: no member " + key);
        return it->second;
    }
    // An out-of-range index throws std::out_of_range through at().
    const Value& operator[](std::size_t i) const { return items.at(i); }
    // Scalars have no items, so their size is 0.
    std::size_t size() const { return kind == Kind::Object ? members.size() : items.size(); }

    // There is no error check, so text that is not a number gives 0. u32 keeps the low 32 bits, so
    // "4294967297" gives 1.
    std::uint64_t u64() const { return std::strtoull(text.c_str(), nullptr, 10); }
    std::uint32_t u32() const { return static_cast<std::uint32_t>(u64()); }
    // Floats are spelled as hexadecimal strings (or nan/inf/-inf); strtod reads both.
    double f64() const { return std::strtod(text.c_str(), nullptr); }
    const std::string& str() const { return text; }
};

class Parser {
public:
    explicit Parser(std::string source) : s_(std::move(source)) {}

    Value parse() {
        Value v = value();
        skip_space();
        if (pos_ != s_.size()) error("trailing text");
        return v;
    }

private:
    [[noreturn]] void error(const char* what) const {
        throw std::runtime_error(std::string("json: ") + what + " at offset " + std::to_string(pos_));
    }
    static Value make(Value::Kind kind, std::string text) {
        Value v;
        v.kind = kind;
        v.text = std::move(text);
        return v;
    }
    void skip_space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t'))
            ++pos_;
    }
    // Every read goes through here, so running out of input anywhere reports unexpected end.
    char peek() {
        skip_space();
        if (pos_ >= s_.size()) error("unexpected end");
        return s_[pos_];
    }
    void expect(char c) {
        if (peek() != c) error("unexpected character");
        ++pos_;
    }

    Value value() {
        const char c = peek();
        if (c == '{') return object();
        if (c == '[') return array();
        if (c == '"') return make(Value::Kind::String, string());
        // Literals match by prefix only: text such as nullx is taken as null, and the leftover x
        // fails later in expect or parse.
        if (s_.compare(pos_, 4, "null") == 0) return pos_ += 4, Value{};
        if (s_.compare(pos_, 4, "true") == 0) return pos_ += 4, make(Value::Kind::Bool, "true");
        if (s_.compare(pos_, 5, "false") == 0) return pos_ += 5, make(Value::Kind::Bool, "false");
        // For example, -1.5e3 is kept as the text "-1.5e3".
        const std::size_t start = pos_;
        while (pos_ < s_.size() && std::string_view("+-0123456789.eE").find(s_[pos_]) != std::string_view::npos) ++pos_;
        if (start == pos_) error("bad value");
        return make(Value::Kind::Number, s_.substr(start, pos_ - start));
    }

    // A string with no closing quote runs to the end of input, where the final expect throws. A
    // backslash before any character not listed keeps that character, which covers the quote, the
    // backslash and the slash.
    std::string string() {
        expect('"');
        std::string out;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            char c = s_[pos_++];
            if (c == '\\') {
                if (pos_ >= s_.size()) error("bad escape");
                const char e = s_[pos_++];
                switch (e) {
                    case 'n': c = '\n'; break;
                    case 't': c = '\t'; break;
                    case 'r': c = '\r'; break;
                    case 'b': c = '\b'; break;
                    case 'f': c = '\f'; break;
                    // The code point is lost: the four hex digits are skipped unread.
                    case 'u':
                        c = '?';
                        pos_ += 4;
                        break;  // not needed by the data files
                    default: c = e;
                }
            }
            out.push_back(c);
        }
        expect('"');
        return out;
    }

    // A trailing comma, as in [1,], fails in value() with bad value.
    Value array() {
        Value v = make(Value::Kind::Array, {});
        expect('[');
        if (peek() == ']') return ++pos_, v;
        for (;;) {
            v.items.push_back(value());
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            expect(']');
            return v;
        }
    }

    Value object() {
        Value v = make(Value::Kind::Object, {});
        expect('{');
        if (peek() == '}') return ++pos_, v;
        for (;;) {
            std::string key = (peek(), string());
            expect(':');
            // A repeated key keeps its last value.
            v.members[key] = value();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            expect('}');
            return v;
        }
    }

    std::string s_;
    std::size_t pos_ = 0;
};

// Read in binary mode, so the bytes reach the parser unchanged.
inline Value read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("json: cannot open " + path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return Parser(buffer.str()).parse();
}

}  // namespace json
