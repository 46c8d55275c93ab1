#pragma once
// The companion computes without the interpreter lock, so that the caller's
// other Python threads keep running. While it waits, the interrupt poll takes
// the lock back for a moment to let the host check its signals (Ctrl-C).
//
// Once the interpreter has begun to exit, the host ends any other thread that
// takes the lock back by unwinding its stack (pthread_exit), which no C++
// frame of a computation survives (noexcept code, catch-all handlers, workers
// still writing into the stack). So the lock is never taken back then: an
// atexit hook, run while the interpreter still lets threads finish, raises a
// flag and waits for every retake under way; after it, the poll asks the
// computation to stop and the thread parks for good instead of returning to
// the exiting host, which then ends the process with its own status.

#include "binding/python.hpp"
#include "core/interruption.hpp"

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

// Registers the exit hook with the host's atexit module (once per process).
// Needs the lock; false with an exception pending on failure.
bool register_exit_hook();

}  // namespace vesko::tools
