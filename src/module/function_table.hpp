#pragma once
// The module's functions in the order the module lists them. Each entry is
// defined next to the glue that runs it.

#include "binding/python.hpp"

namespace vesko::module {

// The glue of this module is written in the shared binding machinery's terms.
using namespace vesko::binding;

extern PyMethodDef free_diffusion_deff_def;
extern PyMethodDef crowded_diffusion_deff_def;
extern PyMethodDef cubic_lattice_def;
extern PyMethodDef volume_fraction_def;
extern PyMethodDef mean_residence_time_def;
extern PyMethodDef binding_free_energy_def;
extern PyMethodDef tauramd_egress_time_def;
extern PyMethodDef escape_path_def;
extern PyMethodDef r2_score_def;
extern PyMethodDef gpu_available_def;
extern PyMethodDef crowded_diffusion_deff_gpu_def;

inline PyMethodDef* const MODULE_FUNCTIONS[] = {
    &free_diffusion_deff_def,
    &crowded_diffusion_deff_def,
    &cubic_lattice_def,
    &volume_fraction_def,
    &mean_residence_time_def,
    &binding_free_energy_def,
    &tauramd_egress_time_def,
    &escape_path_def,
    &r2_score_def,
    &gpu_available_def,
    &crowded_diffusion_deff_gpu_def,
};

}  // namespace vesko::module
