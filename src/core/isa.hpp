#pragma once
// The instruction sets that vector kernels are compiled for, and the one this
// process runs. Every kernel family (the ChaCha block function, the residence
// lanes, the split scores) asks active_isa() which of its kernels to run: the
// widest one whose instruction set does not exceed it. All kernels of a family
// give the same bits; the choice changes only the speed. A family dispatches
// in one way: a switch over the set, widest case first, the portable kernel
// as the default (chacha12_refill, first_passage_sample, score_thresholds_on).
//
// The choice is made once, when the library is loaded: the widest set that
// this build and this processor (and its operating system) support, unless
// the environment variable VESKO_ISA names a narrower supported one. A name
// that is unknown, or names a set the processor lacks, is no error: the
// widest supported set serves; an unknown name is reported once (see
// take_unknown_isa_request).

#include <optional>
#include <span>
#include <string>
#include <string_view>

// The vector kernels need x86-64 and a compiler with per-function targets.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESKO_X86_KERNELS 1
#else
#define VESKO_X86_KERNELS 0
#endif

// The spellings of a kernel compiled for one instruction set; the _INLINE
// forms are for the helpers inlined into such a kernel.
#if VESKO_X86_KERNELS
#define VESKO_AVX2 __attribute__((target("avx2")))
#define VESKO_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define VESKO_AVX512 __attribute__((target("avx512f")))
#define VESKO_AVX512_INLINE __attribute__((target("avx512f"), always_inline)) inline
#endif

namespace vesko {

// Ordered: each set includes the ones before it.
enum class Isa { portable, avx2, avx512 };

inline constexpr const char* ISA_VARIABLE = "VESKO_ISA";

// "portable", "avx2", "avx512".
const char* isa_name(Isa isa);
// The set named exactly `name`, or nothing.
std::optional<Isa> isa_from_name(std::string_view name);

// Whether this build and this processor run `isa` (portable always).
bool isa_supported(Isa isa);
// The widest supported set that is not wider than `isa`: what a kernel family
// runs when asked for `isa` explicitly.
Isa widest_supported_up_to(Isa isa);
// The supported sets, portable first.
std::span<const Isa> supported_isas();

// The set a VESKO_ISA value selects: the one it names when supported,
// otherwise (no value, an unknown name, an unsupported set) the widest
// supported one.
Isa isa_for_request(const char* requested);

// The VESKO_ISA value read at load time if it named no instruction set (the
// widest supported one serves instead), handed out once per process, so that
// the host warns once; nothing afterwards, nor for a known or empty value.
std::optional<std::string> take_unknown_isa_request();

namespace detail {
// Portable until the load-time choice is made (the portable kernels give the
// same bits). Hidden: the dispatches read it directly, not through the
// dynamic symbol table.
extern Isa active_isa_value __attribute__((visibility("hidden")));
}  // namespace detail

// The set every kernel family runs.
inline Isa active_isa() { return detail::active_isa_value; }

// For tests and benchmarks, which run each set in turn: not for use while
// other threads compute. Fails unless `isa` is supported.
void set_active_isa(Isa isa);

}  // namespace vesko
