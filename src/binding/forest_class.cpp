// The class Forest: owns one fitted model, made only by the static fit (or
// read back from its saved form by the companion), read by predict and
// predict_many under a shared borrow. Part of the binding library, so that
// both extension modules use this one class.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>

#include "binding/entry.hpp"
#include "binding/forest_object.hpp"
#include "binding/host_object.hpp"
#include "binding/results.hpp"
#include "core/messages.hpp"
#include "forest/forest.hpp"
#include "forest/forest_format.hpp"

namespace vesko::binding {
namespace {

// PyObject_TypeCheck also accepts subclasses; a null self is reported as None in the refusal.
ForestObject* receiver(PyObject* self) {
    PyObject* cls = forest_class();
    if (self == nullptr || !PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(cls))) {
        throw not_an_instance(self ? self : Py_None, "Forest");
    }
    return reinterpret_cast<ForestObject*>(self);
}

// x and y have no default; each other parameter gives the default text that Arguments::count falls
// back to when that argument is absent.
constexpr Parameter FIT_PARAMS[] = {
    {"x"}, {"y"}, {"n_trees", "200"}, {"max_depth", "8"}, {"min_split", "4"}, {"mtry", "0"}, {"seed", "0"}};
constexpr FunctionDescription FIT = describe("Forest", "fit", FIT_PARAMS);

// Every argument is converted before the length check, so a badly typed argument is reported by
// name first; for example, 5 rows with 4 targets then raises ValueError before any fitting.
PyObject* run_fit(PyObject*, const Arguments& a) {
    Rows x = a.rows(0);
    std::vector<double> y = a.floats(1);
    std::uint64_t n_trees = a.count(2);
    std::uint64_t max_depth = a.count(3);
    std::uint64_t min_split = a.count(4);
    std::uint64_t mtry = a.count(5);
    std::uint64_t seed = a.count(6);
    if (x.size() != y.size()) {
        throw HostError(PyExc_ValueError, message::rows_and_targets_differ(x.size(), y.size()));
    }
    ForestModel model = fit_forest(x, y, n_trees, max_depth, min_split, mtry, seed);

    // If the allocation fails, new_forest_object leaves the model here, and it is destroyed as
    // this frame unwinds.
    return new_forest_object(reinterpret_cast<PyTypeObject*>(forest_class()), std::move(model));
}

constexpr Parameter PREDICT_PARAMS[] = {{"x"}};
constexpr FunctionDescription PREDICT = describe("Forest", "predict", PREDICT_PARAMS);
constexpr FunctionDescription PREDICT_MANY = describe("Forest", "predict_many", PREDICT_PARAMS);

PyObject* run_predict(PyObject* self, const Arguments& a) {
    ForestObject* forest = receiver(self);
    // The borrow is taken before x is converted and lasts until the result is built.
    SharedBorrow borrow(forest);
    std::vector<double> row = a.floats(0);
    return float_result(predict_row(forest->model, row));
}

PyObject* run_predict_many(PyObject* self, const Arguments& a) {
    ForestObject* forest = receiver(self);
    SharedBorrow borrow(forest);
    // rows must outlive predict_rows, because its table may view a float64 array in place or the
    // copy it holds.
    const RowsArgument rows = a.row_table(0);
    std::vector<double> predictions = predict_rows(forest->model, rows.table());
    return float_list_result(predictions);
}

// Direct construction is refused with TypeError, so instances come only through new_forest_object.
PyObject* refuse_construction(PyTypeObject*, PyObject*, PyObject*) noexcept {
    return guarded_call([]() -> PyObject* { throw HostError(PyExc_TypeError, message::FOREST_CONSTRUCTOR); });
}

// The host frees raw memory without running C++ destructors, so the two members built with
// placement new are destroyed by hand first.
void forest_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    guarded_status([&] {
        auto* forest = reinterpret_cast<ForestObject*>(self);
        forest->model.~ForestModel();
        using Counter = std::atomic<std::intptr_t>;
        forest->borrows.~Counter();
    });
    // type was read before freeing because self is gone afterwards; the final DECREF drops the
    // reference an instance of a heap type holds on its type.
    auto free_memory = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_memory(self);
    Py_DECREF(type);
}

PyMethodDef forest_methods[] = {
    method_definition<FIT, run_fit>("fit(x, y, n_trees=200, max_depth=8, min_split=4, mtry=0, seed=0)\n--\n\n"
                                    "Fit a forest of `n_trees` bootstrap-resampled CART trees on rows `x` with\n"
                                    "targets `y`. `mtry = 0` considers every feature at each split.",
                                    METH_STATIC),
    method_definition<PREDICT, run_predict>("predict($self, x)\n--\n\n"
                                            "Predict the target for one descriptor row."),
    method_definition<PREDICT_MANY, run_predict_many>("predict_many($self, x)\n--\n\n"
                                                      "Predict the target for many descriptor rows."),
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot forest_slots[] = {
    {Py_tp_doc, const_cast<char*>("A random-forest regressor over CART trees, for predicting `log k_off` (or any\n"
                                  "scalar target) from system descriptors.")},
    {Py_tp_methods, forest_methods},
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(forest_dealloc)},
    {0, nullptr},
};

// The basic size covers the C++ members after the object header; the item size is 0.
PyType_Spec forest_spec = {
    "builtins.Forest", static_cast<int>(sizeof(ForestObject)), 0, Py_TPFLAGS_DEFAULT, forest_slots,
};

// copyreg's reduction of a forest: rebuilt by vesko_tools.forests.from_bytes
// from its saved form, so a forest pickles as soon as vesko is imported; the
// companion loads only when a forest is pickled.
PyObject* reduce_forest(PyObject*, PyObject* object) noexcept {
    return guarded_call([&]() -> PyObject* {
        ForestObject* forest = receiver(object);
        SharedBorrow borrow(forest);
        const std::size_t size = saved_forest_size(forest->model);
        // A size that does not fit Py_ssize_t cannot become a bytes object, so it is reported as a
        // memory failure.
        if (size > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max())) throw std::bad_alloc();
        // With null data the bytes object gets uninitialised storage of exactly size bytes, which
        // save_forest fills in place.
        OwnedRef bytes(checked(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size))));
        save_forest(forest->model,
                    std::span<std::byte>(reinterpret_cast<std::byte*>(PyBytes_AsString(bytes.get())), size));
        OwnedRef forests(checked(PyImport_ImportModule("vesko_tools.forests")));
        OwnedRef from_bytes(checked(PyObject_GetAttrString(forests.get(), "from_bytes")));
        // The reduction (from_bytes, (bytes,)) makes unpickling call from_bytes(bytes); the
        // companion module is imported only at this point.
        return checked(Py_BuildValue("(O(O))", from_bytes.get(), bytes.get()));
    });
}

PyMethodDef reduce_forest_definition = {"_reduce_forest", reduce_forest, METH_O, nullptr};

void register_reduction(PyObject* cls) {
    OwnedRef copyreg(checked(PyImport_ImportModule("copyreg")));
    // The reducer is a builtin function with no self, module or defining class, so METH_O passes
    // the pickled object as its only argument.
    OwnedRef reducer(checked(PyCMethod_New(&reduce_forest_definition, nullptr, nullptr, nullptr)));
    // copyreg.pickle(cls, reducer) registers the reduction; done only holds the returned object
    // until it is released.
    OwnedRef done(checked(PyObject_CallMethod(copyreg.get(), "pickle", "OO", cls, reducer.get())));
}

PyObject* g_forest_class = nullptr;

}  // namespace

// If registration fails, the new class is dropped and g_forest_class stays null, so a later call
// tries again.
PyObject* forest_class() {
    // Callers hold the interpreter lock, which serialises the creation.
    if (g_forest_class == nullptr) {
        PyObject* cls = checked(PyType_FromSpec(&forest_spec));
        try {
            register_reduction(cls);
        } catch (...) {
            Py_DECREF(cls);
            throw;
        }
        g_forest_class = cls;
    }
    return g_forest_class;
}

}  // namespace vesko::binding
