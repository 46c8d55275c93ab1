#pragma once
// The class Forest, its layout, and how an instance is made and read. The
// class lives in the binding library that both extension modules load: vesko
// installs it, and the companion's saved forests read and make instances of
// that very class, so the two can never disagree on a field.

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "binding/host_error.hpp"
#include "binding/python.hpp"
#include "forest/forest.hpp"

namespace vesko::binding {

struct ForestObject {
    PyObject_HEAD
    ForestModel model;
    // The number of method calls reading the model. Nothing ever borrows it
    // exclusively: the model is immutable from creation to deallocation.
    std::atomic<std::intptr_t> borrows;
};

// Holds a shared borrow of the model for the duration of one call.
class SharedBorrow {
public:
    explicit SharedBorrow(ForestObject* forest) : counter_(forest->borrows) { counter_.fetch_add(1); }
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;
    ~SharedBorrow() { counter_.fetch_sub(1); }

private:
    std::atomic<std::intptr_t>& counter_;
};

// The class Forest, created once per process (with its pickling through the
// companion's saved form registered). Borrowed reference; throws the host's
// pending exception if it cannot be created.
PyObject* forest_class();

// A new instance of `type` (the class Forest) that owns `model`. If the host
// cannot allocate it, its pending exception is thrown and `model` is left
// with the caller.
inline PyObject* new_forest_object(PyTypeObject* type, ForestModel&& model) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (self == nullptr) throw_pending();
    auto* forest = reinterpret_cast<ForestObject*>(self);
    new (&forest->model) ForestModel(std::move(model));
    new (&forest->borrows) std::atomic<std::intptr_t>(0);
    return self;
}

}  // namespace vesko::binding
