"""Ctrl-C stops long computations promptly; a forked child gets a working pool."""

import multiprocessing
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import vesko

# Each call below would run for minutes if nothing stopped it.
LONG_CALLS = {
    "ensemble": "vesko.mean_residence_time(40.0, 1.0, 1.0, 1e-6, 10**12, 64)",
    "one_long_replica": "vesko.mean_residence_time(40.0, 1.0, 1.0, 1e-6, 10**12, 1)",
    "path": "vesko.escape_path(40.0, 1.0, 1.0, 1e-6, 0.0, 0, 10**12, 0)",
    "egress": "vesko.tauramd_egress_time(40.0, 1.0, 1.0, 1e-6, 1.0, 10, 10**12, 8)",
    "free_diffusion": "vesko.free_diffusion_deff(1.0, 1e-3, 10**12, 4)",
    "crowded": "vesko.crowded_diffusion_deff(1.0, 1e-3, 10**12, 4, 10.0, vesko.cubic_lattice(10.0, 4), 1.0, 1.0)",
}

# The calling thread keeps the interpreter lock during a computation, so the
# signal comes from outside the process, as a terminal's Ctrl-C does.
INTERRUPT_SCRIPT = textwrap.dedent(
    """
    import sys, time
    import vesko
    print("ready", flush=True)
    started = time.monotonic()
    try:
        {call}
    except KeyboardInterrupt:
        stopped = time.monotonic() - started
        # the module keeps working afterwards, with the same bits as before
        a = vesko.mean_residence_time(0.0, 1.0, 1.0, 1e-3, 100000, 16, 3)
        b = vesko.mean_residence_time(0.0, 1.0, 1.0, 1e-3, 100000, 16, 3)
        print("interrupted", round(stopped, 3), a == b, flush=True)
        sys.exit(0)
    print("not interrupted", flush=True)
    sys.exit(1)
    """
)


@pytest.mark.parametrize("name", sorted(LONG_CALLS))
def test_ctrl_c_stops_a_long_call(name):
    script = INTERRUPT_SCRIPT.format(call=LONG_CALLS[name])
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert child.returncode == 0, out + err
    word, seconds, repeatable = out.split()
    assert word == "interrupted"
    assert float(seconds) < 3.0  # 0.5 s until the signal, then a fraction of a second
    assert repeatable == "True"


def _child_result(queue):
    queue.put(vesko.mean_residence_time(1.0, 1.0, 1.0, 1e-3, 100000, 32, 5))


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_forked_child_gets_a_working_pool():
    expected = vesko.mean_residence_time(1.0, 1.0, 1.0, 1e-3, 100000, 32, 5)  # the pool exists now
    context = multiprocessing.get_context("fork")
    queue = context.Queue()
    child = context.Process(target=_child_result, args=(queue,))
    child.start()
    child.join(timeout=60)
    if child.is_alive():
        child.kill()
        pytest.fail("the forked child deadlocked")
    assert child.exitcode == 0
    assert queue.get(timeout=5) == expected
    assert vesko.mean_residence_time(1.0, 1.0, 1.0, 1e-3, 100000, 32, 5) == expected


def test_sigint_handler_left_alone():
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
