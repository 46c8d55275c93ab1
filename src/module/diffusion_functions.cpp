// free_diffusion_deff, crowded_diffusion_deff, cubic_lattice, volume_fraction.

#include "binding/entry.hpp"
#include "binding/results.hpp"
#include "core/decimal.hpp"
#include "core/fatal_error.hpp"
#include "core/messages.hpp"
#include "core/physical_memory.hpp"
#include "diffusion/crowder_geometry.hpp"
#include "diffusion/diffusion.hpp"
#include "module/function_table.hpp"

namespace vesko::module {

// The glue of this module is written in the shared binding machinery's terms.
using namespace vesko::binding;
namespace {

// Parameters with a second string carry a default written as text, so seed may be left out and
// then takes 0, as the signature line of the docstring shows.
constexpr Parameter FREE_PARAMS[] = {{"d0"}, {"dt"}, {"steps"}, {"replicas"}, {"seed", "0"}};
constexpr FunctionDescription FREE = describe(nullptr, "free_diffusion_deff", FREE_PARAMS);

// Arguments are converted in parameter order, one statement at a time, so when several are bad the
// earliest parameter's refusal is the one the caller sees; steps, replicas and seed go through
// count, the rest through real.
PyObject* run_free(PyObject*, const Arguments& a) {
    double d0 = a.real(0);
    double dt = a.real(1);
    std::uint64_t steps = a.count(2);
    std::uint64_t replicas = a.count(3);
    std::uint64_t seed = a.count(4);
    return float_result(free_diffusion_deff(d0, dt, steps, replicas, seed));
}

constexpr Parameter CROWDED_PARAMS[] = {{"d0"},       {"dt"},    {"steps"}, {"replicas"}, {"box_l"},
                                        {"crowders"}, {"sigma"}, {"eps"},   {"seed", "0"}};
constexpr FunctionDescription CROWDED = describe(nullptr, "crowded_diffusion_deff", CROWDED_PARAMS);

PyObject* run_crowded(PyObject*, const Arguments& a) {
    double d0 = a.real(0);
    double dt = a.real(1);
    std::uint64_t steps = a.count(2);
    std::uint64_t replicas = a.count(3);
    double box_l = a.real(4);
    std::vector<Vector3> crowders = a.triples(5);
    double sigma = a.real(6);
    double eps = a.real(7);
    std::uint64_t seed = a.count(8);
    // The crowder list is handed over with std::move, since nothing here uses it after the call.
    return float_result(crowded_diffusion_deff(d0, dt, steps, replicas, box_l, std::move(crowders), sigma, eps, seed));
}

constexpr Parameter LATTICE_PARAMS[] = {{"box_l"}, {"n"}};
constexpr FunctionDescription LATTICE = describe(nullptr, "cubic_lattice", LATTICE_PARAMS);

PyObject* run_lattice(PyObject*, const Arguments& a) {
    double box_l = a.real(0);
    std::uint64_t n = a.count(1);
    // The point count is known from n before any point exists, which lets the memory check below
    // run before cubic_lattice allocates anything.
    std::uint64_t points = lattice_point_count(n);
    // Refuse what cannot fit instead of filling the machine first: the
    // points and, at the same time, the list that returns them.
    constexpr std::uint64_t bytes_per_point = sizeof(Vector3) + POINT_RESULT_BYTES;
    const std::uint64_t available = available_memory_bytes();
    // Dividing the free bytes, rather than multiplying the point count, keeps the comparison from
    // overflowing; with 100 bytes per point and 1050 bytes free the limit is 10 points, so 11 are
    // refused.
    if (points > available / bytes_per_point) {
        // The total byte count for the message is formed in 128 bits, because points times
        // bytes_per_point may exceed 64 bits.
        throw MemoryRefused(message::lattice_too_large(
            points, decimal(static_cast<unsigned __int128>(points) * bytes_per_point), bytes_per_point, available));
    }
    std::vector<Vector3> lattice = cubic_lattice(box_l, n);
    return point_list_result(lattice);
}

constexpr Parameter FRACTION_PARAMS[] = {{"n_crowders"}, {"sigma"}, {"box_l"}};
constexpr FunctionDescription FRACTION = describe(nullptr, "volume_fraction", FRACTION_PARAMS);

PyObject* run_fraction(PyObject*, const Arguments& a) {
    std::uint64_t n_crowders = a.count(0);
    double sigma = a.real(1);
    double box_l = a.real(2);
    return float_result(volume_fraction(n_crowders, sigma, box_l));
}

}  // namespace

// The text before "--" follows CPython's docstring signature convention, from which the host
// derives each function's text signature.
PyMethodDef free_diffusion_deff_def = method_definition<FREE, run_free>(
    "free_diffusion_deff(d0, dt, steps, replicas, seed=0)\n--\n\n"
    "Free-tracer effective diffusion coefficient, `MSD / (6 t)`, which recovers\n"
    "`d0` in free space.");

PyMethodDef crowded_diffusion_deff_def = method_definition<CROWDED, run_crowded>(
    "crowded_diffusion_deff(d0, dt, steps, replicas, box_l, crowders, sigma, eps, seed=0)\n--\n\n"
    "Effective diffusion of a tracer among fixed crowder spheres (excluded volume\n"
    "via a Weeks-Chandler-Andersen core), under the periodic minimum image.");

PyMethodDef cubic_lattice_def = method_definition<LATTICE, run_lattice>(
    "cubic_lattice(box_l, n)\n--\n\n"
    "`n^3` crowder centres on a cubic lattice spanning a box of side `box_l`.");

PyMethodDef volume_fraction_def = method_definition<FRACTION, run_fraction>(
    "volume_fraction(n_crowders, sigma, box_l)\n--\n\n"
    "Crowder volume fraction `phi` for `n` spheres of diameter `sigma` in the box.");

}  // namespace vesko::module
