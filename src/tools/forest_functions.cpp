// Saved forests: forest_to_bytes writes the model of a vesko.Forest in its
// saved form, forest_from_bytes reads one back into a new vesko.Forest. The
// class is the one vesko installs, looked up on every call and checked, so
// that an instance is only ever read or made with the layout of
// module/forest_object.hpp. Both compute without the interpreter lock.

#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "forest/forest_format.hpp"
#include "module/entry.hpp"
#include "module/forest_object.hpp"
#include "module/host_error.hpp"
#include "module/host_object.hpp"
#include "tools/interpreter_released.hpp"
#include "tools/tools_table.hpp"

namespace vesko::tools {
namespace {

using module::Arguments;
using module::checked;
using module::describe;
using module::FunctionDescription;
using module::HostError;
using module::OwnedRef;
using module::Parameter;

constexpr char NOT_THE_FOREST_CLASS[] = "vesko.Forest is not the class that vesko_tools was built with";

// A new reference to vesko.Forest: the one class of the binding library, which
// the module vesko exports. An attribute that no longer names it is refused
// rather than trusted.
PyObject* forest_class() {
    PyObject* cls = module::forest_class();
    OwnedRef vesko(checked(PyImport_ImportModule("vesko")));
    OwnedRef exported(checked(PyObject_GetAttrString(vesko.get(), "Forest")));
    if (exported.get() != cls) throw HostError(PyExc_TypeError, NOT_THE_FOREST_CLASS);
    Py_INCREF(cls);
    return cls;
}

// forest_to_bytes(forest): the saved form of a vesko.Forest, as bytes.
constexpr Parameter kToBytesParams[] = {{"forest"}};
constexpr FunctionDescription kToBytes = describe(nullptr, "forest_to_bytes", kToBytesParams);

PyObject* run_to_bytes(PyObject*, const Arguments& a) {
    OwnedRef cls(forest_class());
    module::ForestObject* forest = module::convert_parameter(a.bound, 0, [&](PyObject* object) {
        if (reinterpret_cast<PyObject*>(Py_TYPE(object)) != cls.get())
            throw module::not_an_instance(object, "vesko.Forest");
        return reinterpret_cast<module::ForestObject*>(object);
    });
    module::SharedBorrow borrow(forest);
    const std::size_t size = saved_forest_size(forest->model);
    if (size > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max())) throw std::bad_alloc();
    PyObject* bytes = checked(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    OwnedRef bytes_ref(bytes);
    auto* out = reinterpret_cast<std::byte*>(PyBytes_AsString(bytes));
    {
        // The caller holds the forest, whose model never changes, and nobody
        // else holds the new bytes yet.
        InterpreterReleased released;
        save_forest(forest->model, std::span<std::byte>(out, size));
    }
    Py_INCREF(bytes);
    return bytes;
}

// The bytes of a bytes-like argument, held for the call.
class HeldBuffer {
public:
    explicit HeldBuffer(PyObject* object) {
        if (PyObject_GetBuffer(object, &view_, PyBUF_SIMPLE) < 0) module::throw_pending();
    }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() { PyBuffer_Release(&view_); }

    std::span<const std::byte> bytes() const {
        return {static_cast<const std::byte*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_;
};

// forest_from_bytes(data): a new vesko.Forest from its saved form.
constexpr Parameter kFromBytesParams[] = {{"data"}};
constexpr FunctionDescription kFromBytes = describe(nullptr, "forest_from_bytes", kFromBytesParams);

PyObject* run_from_bytes(PyObject*, const Arguments& a) {
    OwnedRef cls(forest_class());
    PyObject* data = a.bound[0];
    const HeldBuffer held = module::convert_parameter(a.bound, 0, [](PyObject* object) { return HeldBuffer(object); });
    // bytes cannot change while the lock is released; any other buffer might,
    // so it is read from a private copy.
    std::span<const std::byte> saved = held.bytes();
    std::vector<std::byte> copy;
    if (!PyBytes_Check(data)) {
        copy.assign(saved.begin(), saved.end());
        saved = copy;
    }
    ForestModel model;
    try {
        InterpreterReleased released;
        model = load_forest(saved);
    } catch (const ForestFormatError& refused) {
        throw HostError(PyExc_ValueError, refused.what());
    }
    return module::new_forest_object(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(model));
}

using module::method_definition;

}  // namespace

PyMethodDef kForestFunctions[] = {
    method_definition<kToBytes, run_to_bytes>(
        "forest_to_bytes(forest)\n--\n\nThe saved form of a vesko.Forest, as bytes."),
    method_definition<kFromBytes, run_from_bytes>(
        "forest_from_bytes(data)\n--\n\nA new vesko.Forest read from its saved form."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace vesko::tools
