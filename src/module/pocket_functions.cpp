// mean_residence_time, binding_free_energy, tauramd_egress_time, escape_path.

#include "binding/entry.hpp"
#include "binding/results.hpp"
#include "module/function_table.hpp"
#include "pocket/pocket.hpp"

namespace vesko::module {

// The glue of this module is written in the shared binding machinery's terms.
using namespace vesko::binding;
namespace {

// Reads slots 0 to 3 as barrier, r_b, d0 and dt, so every description it serves must list those
// four first and in that order, as RESIDENCE, EGRESS and PATH do; braced initialisation evaluates
// the conversions left to right, keeping the refusal order.
PocketParams pocket_params(const Arguments& a) {
    return PocketParams{.barrier = a.real(0), .r_b = a.real(1), .d0 = a.real(2), .dt = a.real(3)};
}

constexpr Parameter RESIDENCE_PARAMS[] = {{"barrier"},   {"r_b"},      {"d0"},       {"dt"},
                                          {"max_steps"}, {"replicas"}, {"seed", "0"}};
constexpr FunctionDescription RESIDENCE = describe(nullptr, "mean_residence_time", RESIDENCE_PARAMS);

PyObject* run_residence(PyObject*, const Arguments& a) {
    PocketParams params = pocket_params(a);
    std::uint64_t max_steps = a.count(4);
    std::uint64_t replicas = a.count(5);
    std::uint64_t seed = a.count(6);
    return float_result(mean_residence_time(params, max_steps, replicas, seed));
}

// kt, v0 and n have defaults, so binding_free_energy(r_b, well_depth) is a complete call.
constexpr Parameter FREE_ENERGY_PARAMS[] = {{"r_b"}, {"well_depth"}, {"kt", "1.0"}, {"v0", "1.0"}, {"n", "4000"}};
constexpr FunctionDescription FREE_ENERGY = describe(nullptr, "binding_free_energy", FREE_ENERGY_PARAMS);

PyObject* run_free_energy(PyObject*, const Arguments& a) {
    double r_b = a.real(0);
    double well_depth = a.real(1);
    double kt = a.real(2);
    double v0 = a.real(3);
    // n goes through unchanged; binding_free_energy raises any n below 3 to 2 intervals, so n = 0,
    // 1 or 2 all give the same two-interval trapezoid.
    std::uint64_t n = a.count(4);
    return float_result(binding_free_energy(r_b, well_depth, kt, v0, n));
}

constexpr Parameter EGRESS_PARAMS[] = {{"barrier"},        {"r_b"},       {"d0"},       {"dt"},       {"accel"},
                                       {"reorient_steps"}, {"max_steps"}, {"replicas"}, {"seed", "0"}};
constexpr FunctionDescription EGRESS = describe(nullptr, "tauramd_egress_time", EGRESS_PARAMS);

PyObject* run_egress(PyObject*, const Arguments& a) {
    PocketParams params = pocket_params(a);
    double accel = a.real(4);
    std::uint64_t reorient_steps = a.count(5);
    std::uint64_t max_steps = a.count(6);
    std::uint64_t replicas = a.count(7);
    std::uint64_t seed = a.count(8);
    // The mean is over replicas 0 to replicas - 1, each drawing from item_stream(seed, k), and is
    // NaN when replicas is 0.
    return float_result(tauramd_egress_time(params, accel, reorient_steps, max_steps, replicas, seed));
}

constexpr Parameter PATH_PARAMS[] = {{"barrier"},        {"r_b"},       {"d0"},     {"dt"},       {"accel"},
                                     {"reorient_steps"}, {"max_steps"}, {"stride"}, {"seed", "0"}};
constexpr FunctionDescription PATH = describe(nullptr, "escape_path", PATH_PARAMS);

PyObject* run_path(PyObject*, const Arguments& a) {
    PocketParams params = pocket_params(a);
    double accel = a.real(4);
    std::uint64_t reorient_steps = a.count(5);
    std::uint64_t max_steps = a.count(6);
    // A stride of 0 records no intermediate positions: the path then holds only the centre and, if
    // the ligand leaves, the escape point.
    std::uint64_t stride = a.count(7);
    std::uint64_t seed = a.count(8);
    // POINT_RESULT_BYTES is passed so the memory cap charges each stored point for both its
    // Vector3 and its entry in the returned list, as the lattice check does.
    std::vector<Vector3> path = escape_path(params, accel, reorient_steps, max_steps, stride, seed, POINT_RESULT_BYTES);
    return point_list_result(path);
}

}  // namespace

PyMethodDef mean_residence_time_def = method_definition<RESIDENCE, run_residence>(
    "mean_residence_time(barrier, r_b, d0, dt, max_steps, replicas, seed=0)\n--\n\n"
    "Mean residence time (`1 / k_off`): the average first-passage time out of the\n"
    "pocket under plain Brownian dynamics.");

PyMethodDef binding_free_energy_def = method_definition<FREE_ENERGY, run_free_energy>(
    "binding_free_energy(r_b, well_depth, kt=1.0, v0=1.0, n=4000)\n--\n\n"
    "Binding free energy of the pocket: the thermodynamic partner of the kinetic\n"
    "barrier. The bound well has depth `well_depth` below bulk; `dG` is the\n"
    "configurational Boltzmann integral over the bound basin against standard-state\n"
    "volume `v0`, in the energy units of `kt` (`k_B T`). Deeper well, stronger\n"
    "binding. `n` is the radial quadrature resolution.");

PyMethodDef tauramd_egress_time_def = method_definition<EGRESS, run_egress>(
    "tauramd_egress_time(barrier, r_b, d0, dt, accel, reorient_steps, max_steps, replicas, seed=0)\n--\n\n"
    "Mean tauRAMD egress time under a reoriented random-acceleration force of\n"
    "magnitude `accel`; the egress times rank the true residence times.");

// The recorded path always begins at the origin, since escape_path records the centre before the
// first step.
PyMethodDef escape_path_def = method_definition<PATH, run_path>(
    "escape_path(barrier, r_b, d0, dt, accel, reorient_steps, max_steps, stride, seed=0)\n--\n\n"
    "Record one escape trajectory (positions every `stride` steps) from the pocket\n"
    "centre until the ligand crosses the bottleneck, for visualising egress paths.");

}  // namespace vesko::module
