#include "core/isa.hpp"

#include <array>
#include <atomic>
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

#if VESKO_X86_KERNELS
// The processor's own answer, read with CPUID and XGETBV rather than the
// compiler runtime's __builtin_cpu_supports: some runtimes (zig's, which
// builds the release wheels) leave its feature table empty, and every set
// but portable would then go unused.
struct Cpuid {
    unsigned eax, ebx, ecx, edx;
};

Cpuid cpuid(unsigned leaf, unsigned subleaf) {
    Cpuid r{};
    __asm__("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(subleaf));
    return r;
}

// The register state the operating system saves on a context switch (XCR0).
unsigned long long saved_state() {
    unsigned eax = 0, edx = 0;
    __asm__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<unsigned long long>(edx) << 32) | eax;
}

bool processor_runs(Isa isa) {
    if (isa == Isa::portable) return true;
    if (cpuid(0, 0).eax < 7) return false;
    const Cpuid basic = cpuid(1, 0);
    const bool osxsave = (basic.ecx >> 27) & 1, avx = (basic.ecx >> 28) & 1;
    if (!osxsave || !avx) return false;
    const unsigned long long state = saved_state();
    const bool ymm_saved = (state & 0x6) == 0x6;    // SSE and AVX state
    const bool zmm_saved = (state & 0xE6) == 0xE6;  // and opmask, ZMM upper halves, ZMM16-31
    const Cpuid extended = cpuid(7, 0);
    switch (isa) {
        case Isa::portable: return true;
        case Isa::avx2: return ymm_saved && ((extended.ebx >> 5) & 1);
        case Isa::avx512: return zmm_saved && ((extended.ebx >> 16) & 1);
    }
    return false;
}
#else
bool processor_runs(Isa isa) { return isa == Isa::portable; }
#endif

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

// An unknown VESKO_ISA value, kept for the one warning the host gives.
std::string unknown_request;
std::atomic<bool> unknown_request_pending{false};

// Read once, at load time; until then the portable kernels serve.
const bool chosen = [] {
    const char* requested = std::getenv(ISA_VARIABLE);
    detail::active_isa_value = isa_for_request(requested);
    if (requested != nullptr && *requested != '\0' && !isa_from_name(requested)) {
        unknown_request = requested;
        unknown_request_pending.store(true);
    }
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

std::optional<std::string> take_unknown_isa_request() {
    if (!unknown_request_pending.exchange(false)) return std::nullopt;
    return unknown_request;
}

void set_active_isa(Isa isa) {
    if (!isa_supported(isa)) fail(std::string("instruction set not supported here: ") + isa_name(isa));
    detail::active_isa_value = isa;
}

}  // namespace vesko
