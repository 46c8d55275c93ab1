// The instruction-set choice: the VESKO_ISA value a process starts with picks
// a supported set or falls back to the widest; never an error.

#include <cstdlib>

#include "check.hpp"
#include "core/fatal_error.hpp"
#include "core/isa.hpp"

using namespace vesko;

namespace {

// Every set the tests know, including those this machine may not support.
const Isa ALL[] = {Isa::portable, Isa::avx2, Isa::avx512};

}  // namespace

// The ordering check uses the enum's operator<, so the declaration order of Isa is taken as the
// order of width.
TEST_CASE("the supported sets start with portable, in order of width") {
    const auto supported = supported_isas();
    CHECK(!supported.empty());
    CHECK(supported.front() == Isa::portable);
    for (std::size_t k = 1; k < supported.size(); ++k) CHECK(supported[k - 1] < supported[k]);
    for (Isa isa : ALL) {
        bool listed = false;
        for (Isa s : supported) listed = listed || s == isa;
        CHECK_EQ(isa_supported(isa), listed);
    }
}

// Matching is exact: there is no case folding and no trimming of spaces.
TEST_CASE("names round-trip; nothing else is a name") {
    for (Isa isa : ALL) CHECK(isa_from_name(isa_name(isa)) == isa);
    for (const char* other : {"", "AVX2", "avx", "avx512f", " portable", "portable ", "sse2"})
        CHECK(!isa_from_name(other).has_value());
}

// nullptr stands for an unset VESKO_ISA.
TEST_CASE("a request picks a supported set, otherwise the widest") {
    const Isa widest = supported_isas().back();
    CHECK(isa_for_request(nullptr) == widest);
    for (const char* unknown : {"", "AVX512", "neon", "avx2 ", "best"}) CHECK(isa_for_request(unknown) == widest);
    for (Isa isa : ALL) CHECK(isa_for_request(isa_name(isa)) == (isa_supported(isa) ? isa : widest));
}

// The variable is read now, so the check holds only if the environment is unchanged since the
// library loaded.
TEST_CASE("the set chosen at load follows VESKO_ISA") {
    CHECK(active_isa() == isa_for_request(std::getenv(ISA_VARIABLE)));
}

// Before each refused switch the active set is put to portable, so an unchanged set can be seen
// afterwards. The set chosen at load is restored at the end.
TEST_CASE("tests may switch sets; an unsupported one fails and changes nothing") {
    const Isa chosen = active_isa();
    for (Isa isa : ALL) {
        if (isa_supported(isa)) {
            set_active_isa(isa);
            CHECK(active_isa() == isa);
        } else {
            set_active_isa(Isa::portable);
            CHECK_THROWS_MSG(set_active_isa(isa), FatalError,
                             std::string("instruction set not supported here: ") + isa_name(isa));
            CHECK(active_isa() == Isa::portable);
        }
    }
    set_active_isa(chosen);
}

CHECK_MAIN()
