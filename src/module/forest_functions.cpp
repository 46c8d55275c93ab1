// r2_score.

#include "binding/entry.hpp"
#include "binding/results.hpp"
#include "core/messages.hpp"
#include "forest/r2_score.hpp"
#include "module/function_table.hpp"

namespace vesko::module {

// The glue of this module is written in the shared binding machinery's terms.
using namespace vesko::binding;
namespace {

constexpr Parameter R2_PARAMS[] = {{"y_true"}, {"y_pred"}};
constexpr FunctionDescription R2 = describe(nullptr, "r2_score", R2_PARAMS);

PyObject* run_r2(PyObject*, const Arguments& a) {
    // Both arguments are converted to float vectors before any comparison, so a refusal of y_true
    // comes before anything is checked about y_pred.
    std::vector<double> y_true = a.floats(0);
    std::vector<double> y_pred = a.floats(1);
    // Lengths are compared here, before r2_score runs, so unequal inputs raise ValueError naming
    // both sizes and r2_score only receives equal-length sequences from this path.
    if (y_true.size() != y_pred.size()) {
        throw HostError(PyExc_ValueError, message::scores_differ_in_length(y_true.size(), y_pred.size()));
    }
    return float_result(r2_score(y_true, y_pred));
}

}  // namespace

PyMethodDef r2_score_def = method_definition<R2, run_r2>(
    "r2_score(y_true, y_pred)\n--\n\n"
    "Coefficient of determination of a prediction against the truth.");

}  // namespace vesko::module
