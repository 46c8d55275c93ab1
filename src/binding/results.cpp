/*
 * Turns doubles and Vector3 points into new host floats, lists of floats and lists of 3-tuples of
 * floats. list_result sizes the list in advance, fills each slot with make_item and looks for
 * pending signals every 16384 items. On any failure it drops the partly filled list and rethrows.
 */
#include "binding/results.hpp"

#include "binding/host_error.hpp"

namespace vesko::binding {
namespace {

PyObject* new_float(double value) {
    PyObject* number = PyFloat_FromDouble(value);
    if (number == nullptr) throw_pending();
    return number;
}

// Items made between two looks at the host's signals: a fraction of a millisecond.
constexpr std::size_t ITEMS_BETWEEN_SIGNAL_CHECKS = 1 << 14;

template <class T, class MakeItem>
PyObject* list_result(std::span<const T> values, MakeItem make_item) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
    if (list == nullptr) throw_pending();
    try {
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The check runs at i = 16383, 32767 and so on, so a list of fewer than 16384 items is
            // never checked.
            if (i % ITEMS_BETWEEN_SIGNAL_CHECKS == ITEMS_BETWEEN_SIGNAL_CHECKS - 1 && PyErr_CheckSignals() < 0) {
                throw_pending();
            }
            // PyList_SetItem steals the new item's reference, so the list alone owns it.
            PyList_SetItem(list, static_cast<Py_ssize_t>(i), make_item(values[i]));
        }
    } catch (...) {
        Py_DECREF(list);
        throw;
    }
    return list;
}

PyObject* new_point(const Vector3& p) {
    PyObject* tuple = PyTuple_New(3);
    if (tuple == nullptr) throw_pending();
    const double components[3] = {p.x, p.y, p.z};
    for (Py_ssize_t k = 0; k < 3; ++k) {
        PyObject* number = PyFloat_FromDouble(components[k]);
        if (number == nullptr) {
            // Releasing the tuple also releases the items already placed in it.
            Py_DECREF(tuple);
            throw_pending();
        }
        PyTuple_SetItem(tuple, k, number);
    }
    return tuple;
}

}  // namespace

PyObject* float_result(double value) { return new_float(value); }

PyObject* float_list_result(std::span<const double> values) { return list_result(values, new_float); }

PyObject* point_list_result(std::span<const Vector3> points) { return list_result(points, new_point); }

}  // namespace vesko::binding
