"""Scripts run in a child interpreter with a time limit, so that a hang fails
its test instead of stopping the run; and the frame of the Ctrl-C tests, in
which the signal comes from outside the process, as a terminal's Ctrl-C does
(the calling thread keeps the interpreter lock during a computation).

Test modules here and under tools/ import it as `_childproc`: pytest puts
this folder on the path when it loads the conftest beside it."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest


def run_child(script, *, ready=True, signal_after=None, timeout=60, env=None):
    """Runs a script (dedented) in a child; with `ready`, waits for its first
    line ('ready') and then, optionally, sends SIGINT after `signal_after`
    seconds. Returns the rest of its output; fails on a hang or an error."""
    child = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(script)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=env,
    )
    try:
        if ready:
            # Byte by byte from the pipe: a buffered readline could swallow
            # what follows, which communicate() would then never see.
            first = b""
            while not first.endswith(b"\n"):
                byte = os.read(child.stdout.fileno(), 1)
                assert byte, child.communicate()[1]
                first += byte
            assert first == b"ready\n", first
        if signal_after is not None:
            time.sleep(signal_after)
            child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        pytest.fail("the child hung")
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert child.returncode == 0, out + err
    return out


# {prelude} defines afterwards(), which checks the modules once the call has
# been interrupted and returns the words to print.
INTERRUPT_SCRIPT = textwrap.dedent(
    """
    import os, sys, time
    import vesko
    {prelude}
    {setup}
    print("ready", flush=True)
    started = time.monotonic()
    try:
        {call}
    except KeyboardInterrupt:
        stopped = time.monotonic() - started
        print("interrupted", round(stopped, 3), *afterwards(), flush=True)
        sys.exit(0)
    print("not interrupted", flush=True)
    sys.exit(1)
    """
)


def interrupted_call(call, *, prelude, setup="", within, timeout):
    """Runs `setup` and then the one-line `call` in a child, interrupts the call
    after half a second and checks that it stopped within `within` seconds of
    its start. Returns the words that the prelude's afterwards() printed."""
    script = INTERRUPT_SCRIPT.format(prelude=prelude, setup=setup, call=call)
    word, seconds, *after = run_child(script, signal_after=0.5, timeout=timeout).split()
    assert word == "interrupted"
    assert float(seconds) < within  # 0.5 s until the signal, then a fraction of a second
    return after
