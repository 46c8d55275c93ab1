#include "tools/interpreter_released.hpp"

namespace vesko::tools {
namespace {

// Where the innermost released state of this thread is kept.
thread_local PyThreadState** t_released = nullptr;

}  // namespace

InterpreterReleased::InterpreterReleased()
    : state_(PyEval_SaveThread()), previous_(t_released), poll_(&InterpreterReleased::poll_with_lock) {
    t_released = &state_;
}

InterpreterReleased::~InterpreterReleased() {
    t_released = previous_;
    PyEval_RestoreThread(state_);
}

bool InterpreterReleased::poll_with_lock() {
    PyThreadState** released = t_released;
    if (released == nullptr) return false;
    PyEval_RestoreThread(*released);
    const bool stop = PyErr_CheckSignals() != 0;
    *released = PyEval_SaveThread();
    return stop;
}

}  // namespace vesko::tools
