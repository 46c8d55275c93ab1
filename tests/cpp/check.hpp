/*
 * TEST_CASE declares a static function and registers it through a static Register object, whose
 * constructor runs before main; the braces that follow become that function's body. CHECK_MAIN
 * expands to main, which runs the registered cases in registration order. It reads the shared
 * failure counter before and after each case to print ok or FAIL. Every CHECK macro reports
 * through report, which raises that counter. main returns 1 if any check failed and 0 otherwise,
 * and since it defines main, a test program expands CHECK_MAIN once.
 */
#pragma once
// A minimal test harness: CHECK records a failure and goes on; the program's
// exit status is the number of failed checks (0 when all passed).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace check {

// One registered test: the name printed on its result line and the body to run.
struct Case {
    const char* name;
    std::function<void()> body;
};

// A function-local static, so the list exists as soon as the first Register constructor asks for
// it, whatever order the static objects are initialised in.
inline std::vector<Case>& registry() {
    static std::vector<Case> cases;
    return cases;
}

// The shared count of failed checks. CHECK_MAIN marks a case FAIL when the count changed while its
// body ran.
inline int& failures() {
    static int count = 0;
    return count;
}

// Built only for its side effect: TEST_CASE places one at namespace scope, so the case is listed
// before main starts.
struct Register {
    Register(const char* name, std::function<void()> body) { registry().push_back({name, std::move(body)}); }
};

// Copies the double's bytes into an integer, so comparisons treat 0.0 and -0.0 as different and a
// NaN as equal to an identical NaN.
inline std::uint64_t bits(double value) {
    std::uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

// Every failure ends here: the counter rises first, then file:line and the failed expression go to
// stderr.
inline void report(const char* file, int line, const std::string& what) {
    ++failures();
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what.c_str());
}

}  // namespace check

// Two levels, so that __LINE__ is expanded to its number before ## pastes it; with one level the
// token itself would be pasted.
#define CHECK_CONCAT_(a, b) a##b
#define CHECK_CONCAT(a, b) CHECK_CONCAT_(a, b)
// The names are made unique by __LINE__, so two TEST_CASE uses on one line would clash.
#define TEST_CASE(name)                                                                               \
    static void CHECK_CONCAT(test_fn_, __LINE__)();                                                   \
    static check::Register CHECK_CONCAT(test_reg_, __LINE__)(name, CHECK_CONCAT(test_fn_, __LINE__)); \
    static void CHECK_CONCAT(test_fn_, __LINE__)()

// The do-while(0) wrapper makes the macro one statement, which is safe under an unbraced if/else.
#define CHECK(cond)                                            \
    do {                                                       \
        if (!(cond)) check::report(__FILE__, __LINE__, #cond); \
    } while (0)

// Each operand is evaluated once into a local. Because the message uses std::to_string, the
// operands must be arithmetic types; bool works through promotion.
#define CHECK_EQ(a, b)                                                                                                \
    do {                                                                                                              \
        auto check_a_ = (a);                                                                                          \
        auto check_b_ = (b);                                                                                          \
        if (!(check_a_ == check_b_))                                                                                  \
            check::report(                                                                                            \
                __FILE__, __LINE__,                                                                                   \
                std::string(#a " == " #b " (") + std::to_string(check_a_) + " vs " + std::to_string(check_b_) + ")"); \
    } while (0)

// Bit-for-bit equality of two doubles (NaN payloads and signed zeros included).
#define CHECK_BITS(a, b) CHECK_EQ(check::bits(a), check::bits(b))

// Expects `expr` to throw `type` whose what() equals `message`.
#define CHECK_THROWS_MSG(expr, type, message)                                                           \
    do {                                                                                                \
        bool check_thrown_ = false;                                                                     \
        try {                                                                                           \
            (void)(expr);                                                                               \
        } catch (const type& check_e_) {                                                                \
            check_thrown_ = true;                                                                       \
            if (std::string(check_e_.what()) != std::string(message))                                   \
                check::report(__FILE__, __LINE__,                                                       \
                              std::string("message '") + check_e_.what() + "' != '" + (message) + "'"); \
        }                                                                                               \
        if (!check_thrown_) check::report(__FILE__, __LINE__, #expr " did not throw " #type);           \
    } while (0)

// A std::exception that escapes a body counts as one failure, reported at the line of this macro,
// and the next case still runs; other thrown types leave main. The exit status is 1 for any number
// of failures.
#define CHECK_MAIN()                                                                            \
    int main() {                                                                                \
        for (auto& c : check::registry()) {                                                     \
            int before = check::failures();                                                     \
            try {                                                                               \
                c.body();                                                                       \
            } catch (const std::exception& e) {                                                 \
                check::report(__FILE__, __LINE__, std::string(c.name) + ": threw " + e.what()); \
            }                                                                                   \
            std::printf("%s %s\n", check::failures() == before ? "ok  " : "FAIL", c.name);      \
        }                                                                                       \
        return check::failures() == 0 ? 0 : 1;                                                  \
    }
