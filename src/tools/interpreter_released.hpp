#pragma once
// The companion computes without the interpreter lock, so that the caller's
// other Python threads keep running. While it waits, the interrupt poll takes
// the lock back for a moment to let the host check its signals (Ctrl-C).

#include "core/interruption.hpp"
#include "module/python.hpp"

namespace vesko::tools {

// Releases the lock for its lifetime and installs the poll for this thread.
// Construct and destroy on the same thread, with the lock held; nests (a
// signal handler that runs during the poll may call the companion again).
class InterpreterReleased {
public:
    InterpreterReleased();
    ~InterpreterReleased();
    InterpreterReleased(const InterpreterReleased&) = delete;
    InterpreterReleased& operator=(const InterpreterReleased&) = delete;

private:
    static bool poll_with_lock();

    PyThreadState* state_;
    PyThreadState** previous_;
    HostPollScope poll_;
};

}  // namespace vesko::tools
