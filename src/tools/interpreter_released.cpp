#include "tools/interpreter_released.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vesko::tools {
namespace {

// Where the innermost released state of this thread is kept.
thread_local PyThreadState** t_released = nullptr;

// Raised by the exit hook; the thread that ran the hook (the one that
// finalises the interpreter) keeps taking the lock back as usual.
std::atomic<bool> g_exiting{false};
std::atomic<pthread_t> g_exiting_thread{};
// Threads between their check of g_exiting and the lock in their hands.
std::atomic<unsigned> g_retaking{0};

bool may_retake() { return !g_exiting.load() || pthread_equal(g_exiting_thread.load(), pthread_self()) != 0; }

// Takes the lock back with `state`, unless the interpreter is exiting (then
// false, the lock not taken).
bool retake(PyThreadState* state) {
    g_retaking.fetch_add(1);
    if (!may_retake()) {
        g_retaking.fetch_sub(1);
        return false;
    }
    PyEval_RestoreThread(state);
    g_retaking.fetch_sub(1);
    return true;
}

// A thread the exiting host would end: it waits here, without the lock and
// holding nothing of ours, until the process ends.
[[noreturn]] void park_for_good() {
    for (;;) pause();
}

PyObject* run_exit_hook(PyObject*, PyObject*) {
    g_exiting_thread.store(pthread_self());
    g_exiting.store(true);
    // The retakes under way need the lock to finish: let it go meanwhile.
    PyThreadState* state = PyEval_SaveThread();
    while (g_retaking.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    PyEval_RestoreThread(state);
    Py_RETURN_NONE;
}

PyMethodDef EXIT_HOOK = {"_stop_retaking_the_lock", run_exit_hook, METH_NOARGS, nullptr};

}  // namespace

InterpreterReleased::InterpreterReleased()
    : state_(PyEval_SaveThread()), previous_(t_released), poll_(&InterpreterReleased::poll_with_lock) {
    t_released = &state_;
}

InterpreterReleased::~InterpreterReleased() {
    t_released = previous_;
    if (!retake(state_)) park_for_good();
}

bool InterpreterReleased::poll_with_lock() {
    PyThreadState** released = t_released;
    if (released == nullptr) return false;
    // Exiting: stop the computation; the thread parks when the call ends.
    if (!retake(*released)) return true;
    const bool stop = PyErr_CheckSignals() != 0;
    *released = PyEval_SaveThread();
    return stop;
}

bool register_exit_hook() {
    static bool registered = false;
    if (registered) return true;
    PyObject* atexit = PyImport_ImportModule("atexit");
    if (atexit == nullptr) return false;
    PyObject* hook = PyCFunction_New(&EXIT_HOOK, nullptr);
    PyObject* result = hook == nullptr ? nullptr : PyObject_CallMethod(atexit, "register", "O", hook);
    Py_XDECREF(hook);
    Py_DECREF(atexit);
    if (result == nullptr) return false;
    Py_DECREF(result);
    registered = true;
    return true;
}

}  // namespace vesko::tools
