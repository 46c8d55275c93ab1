// gpu_available and crowded_diffusion_deff_gpu: this build has no device path,
// so callers branch on the probe and the variant names the CPU function.

#include "binding/entry.hpp"
#include "core/messages.hpp"
#include "module/function_table.hpp"

namespace vesko::module {

// The glue of this module is written in the shared binding machinery's terms.
using namespace vesko::binding;
namespace {

PyObject* run_gpu_available(PyObject*, PyObject*) noexcept {
    return guarded_call([] {
        Py_INCREF(Py_False);
        return Py_False;
    });
}

constexpr Parameter GPU_PARAMS[] = {{"d0"},
                                    {"dt"},
                                    {"steps"},
                                    {"replicas"},
                                    {"box_l"},
                                    {"crowders"},
                                    {"sigma"},
                                    {"eps"},
                                    {"seed", "0"},
                                    {"precision", "\"f32\""},
                                    {"vram_fraction", "0.5"}};
constexpr FunctionDescription GPU = describe(nullptr, "crowded_diffusion_deff_gpu", GPU_PARAMS);

PyObject* run_crowded_gpu(PyObject*, const Arguments& a) {
    // Every argument is converted (and refused) as on the CPU path, then none is used.
    a.real(0);
    a.real(1);
    a.count(2);
    a.count(3);
    a.real(4);
    a.triples(5);
    a.real(6);
    a.real(7);
    a.count(8);
    a.text(9);
    a.real(10);
    throw HostError(PyExc_RuntimeError, message::NO_GPU);
}

}  // namespace

PyMethodDef gpu_available_def{"gpu_available", run_gpu_available, METH_NOARGS,
                              "gpu_available()\n--\n\n"
                              "Whether GPU acceleration is usable from this wheel: it was built with the\n"
                              "`gpu` feature AND a CUDA device initialises now. Always present, so callers\n"
                              "can branch on it without catching an exception."};

PyMethodDef crowded_diffusion_deff_gpu_def = method_definition<GPU, run_crowded_gpu>(
    "crowded_diffusion_deff_gpu(d0, dt, steps, replicas, box_l, crowders, sigma, eps, seed=0, "
    "precision=\"f32\", vram_fraction=0.5)\n--\n\n"
    "GPU-accelerated crowded effective diffusion: the same observable as\n"
    "[`crowded_diffusion_deff`], run on the device. `precision` is `\"f32\"`\n"
    "(throughput, default) or `\"f64\"` (the correctness reference). The batch is\n"
    "sized to `vram_fraction` of free device memory. Raises `RuntimeError` if the\n"
    "wheel lacks GPU support or no CUDA device is present.");

}  // namespace vesko::module
