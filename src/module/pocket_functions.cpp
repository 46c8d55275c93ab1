// mean_residence_time, binding_free_energy, tauramd_egress_time, escape_path.

#include "module/entry.hpp"
#include "module/function_table.hpp"
#include "module/results.hpp"
#include "pocket/pocket.hpp"

namespace vesko::module {
namespace {

PocketParams pocket_params(const Arguments& a) {
    return PocketParams{.barrier = a.real(0), .r_b = a.real(1), .d0 = a.real(2), .dt = a.real(3)};
}

constexpr Parameter kResidenceParams[] = {{"barrier"},   {"r_b"},      {"d0"},       {"dt"},
                                          {"max_steps"}, {"replicas"}, {"seed", "0"}};
constexpr FunctionDescription kResidence = describe(nullptr, "mean_residence_time", kResidenceParams);

PyObject* run_residence(PyObject*, const Arguments& a) {
    PocketParams params = pocket_params(a);
    std::uint64_t max_steps = a.count(4);
    std::uint64_t replicas = a.count(5);
    std::uint64_t seed = a.count(6);
    return float_result(mean_residence_time(params, max_steps, replicas, seed));
}

constexpr Parameter kFreeEnergyParams[] = {{"r_b"}, {"well_depth"}, {"kt", "1.0"}, {"v0", "1.0"}, {"n", "4000"}};
constexpr FunctionDescription kFreeEnergy = describe(nullptr, "binding_free_energy", kFreeEnergyParams);

PyObject* run_free_energy(PyObject*, const Arguments& a) {
    double r_b = a.real(0);
    double well_depth = a.real(1);
    double kt = a.real(2);
    double v0 = a.real(3);
    std::uint64_t n = a.count(4);
    return float_result(binding_free_energy(r_b, well_depth, kt, v0, n));
}

constexpr Parameter kEgressParams[] = {{"barrier"},        {"r_b"},       {"d0"},       {"dt"},       {"accel"},
                                       {"reorient_steps"}, {"max_steps"}, {"replicas"}, {"seed", "0"}};
constexpr FunctionDescription kEgress = describe(nullptr, "tauramd_egress_time", kEgressParams);

PyObject* run_egress(PyObject*, const Arguments& a) {
    PocketParams params = pocket_params(a);
    double accel = a.real(4);
    std::uint64_t reorient_steps = a.count(5);
    std::uint64_t max_steps = a.count(6);
    std::uint64_t replicas = a.count(7);
    std::uint64_t seed = a.count(8);
    return float_result(tauramd_egress_time(params, accel, reorient_steps, max_steps, replicas, seed));
}

constexpr Parameter kPathParams[] = {{"barrier"},        {"r_b"},       {"d0"},     {"dt"},       {"accel"},
                                     {"reorient_steps"}, {"max_steps"}, {"stride"}, {"seed", "0"}};
constexpr FunctionDescription kPath = describe(nullptr, "escape_path", kPathParams);

PyObject* run_path(PyObject*, const Arguments& a) {
    PocketParams params = pocket_params(a);
    double accel = a.real(4);
    std::uint64_t reorient_steps = a.count(5);
    std::uint64_t max_steps = a.count(6);
    std::uint64_t stride = a.count(7);
    std::uint64_t seed = a.count(8);
    std::vector<Vector3> path = escape_path(params, accel, reorient_steps, max_steps, stride, seed, kPointResultBytes);
    return point_list_result(path);
}

}  // namespace

PyMethodDef mean_residence_time_def = method_definition<kResidence, run_residence>(
    "mean_residence_time(barrier, r_b, d0, dt, max_steps, replicas, seed=0)\n--\n\n"
    "Mean residence time (`1 / k_off`): the average first-passage time out of the\n"
    "pocket under plain Brownian dynamics.");

PyMethodDef binding_free_energy_def = method_definition<kFreeEnergy, run_free_energy>(
    "binding_free_energy(r_b, well_depth, kt=1.0, v0=1.0, n=4000)\n--\n\n"
    "Binding free energy of the pocket: the thermodynamic partner of the kinetic\n"
    "barrier. The bound well has depth `well_depth` below bulk; `dG` is the\n"
    "configurational Boltzmann integral over the bound basin against standard-state\n"
    "volume `v0`, in the energy units of `kt` (`k_B T`). Deeper well, stronger\n"
    "binding. `n` is the radial quadrature resolution.");

PyMethodDef tauramd_egress_time_def = method_definition<kEgress, run_egress>(
    "tauramd_egress_time(barrier, r_b, d0, dt, accel, reorient_steps, max_steps, replicas, seed=0)\n--\n\n"
    "Mean tauRAMD egress time under a reoriented random-acceleration force of\n"
    "magnitude `accel`; the egress times rank the true residence times.");

PyMethodDef escape_path_def = method_definition<kPath, run_path>(
    "escape_path(barrier, r_b, d0, dt, accel, reorient_steps, max_steps, stride, seed=0)\n--\n\n"
    "Record one escape trajectory (positions every `stride` steps) from the pocket\n"
    "centre until the ligand crosses the bottleneck, for visualising egress paths.");

}  // namespace vesko::module
