#include "core/isa.hpp"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "core/fatal_error.hpp"

namespace vesko {

namespace detail {
Isa active_isa_value = Isa::portable;
}  // namespace detail

namespace {

constexpr std::array<Isa, 3> ALL_ISAS = {Isa::portable, Isa::avx2, Isa::avx512};

bool processor_runs(Isa isa) {
#if VESKO_X86_KERNELS
    // The probes also check that the operating system saves the wide
    // registers. This runs from a static initialiser, possibly before the
    // runtime's own CPU detection, hence the explicit init.
    __builtin_cpu_init();
    switch (isa) {
        case Isa::portable: return true;
        case Isa::avx2: return __builtin_cpu_supports("avx2");
        case Isa::avx512: return __builtin_cpu_supports("avx512f");
    }
    return false;
#else
    return isa == Isa::portable;
#endif
}

struct SupportedIsas {
    std::array<Isa, ALL_ISAS.size()> isas{};
    std::size_t count = 0;
};

const SupportedIsas& supported() {
    static const SupportedIsas found = [] {
        SupportedIsas s;
        for (Isa isa : ALL_ISAS)
            if (processor_runs(isa)) s.isas[s.count++] = isa;
        return s;
    }();
    return found;
}

// Read once, at load time; until then the portable kernels serve.
const bool chosen = [] {
    detail::active_isa_value = isa_for_request(std::getenv(ISA_VARIABLE));
    return true;
}();

}  // namespace

const char* isa_name(Isa isa) {
    switch (isa) {
        case Isa::portable: return "portable";
        case Isa::avx2: return "avx2";
        case Isa::avx512: return "avx512";
    }
    return "unknown";
}

std::optional<Isa> isa_from_name(std::string_view name) {
    for (Isa isa : ALL_ISAS)
        if (name == isa_name(isa)) return isa;
    return std::nullopt;
}

bool isa_supported(Isa isa) {
    for (Isa s : supported_isas())
        if (s == isa) return true;
    return false;
}

Isa widest_supported_up_to(Isa isa) {
    Isa widest = Isa::portable;
    for (Isa s : supported_isas())
        if (s <= isa) widest = s;
    return widest;
}

std::span<const Isa> supported_isas() {
    const SupportedIsas& s = supported();
    return {s.isas.data(), s.count};
}

Isa isa_for_request(const char* requested) {
    if (requested != nullptr) {
        if (const std::optional<Isa> named = isa_from_name(requested); named && isa_supported(*named)) return *named;
    }
    return supported_isas().back();
}

void set_active_isa(Isa isa) {
    if (!isa_supported(isa)) fail(std::string("instruction set not supported here: ") + isa_name(isa));
    detail::active_isa_value = isa;
}

}  // namespace vesko
