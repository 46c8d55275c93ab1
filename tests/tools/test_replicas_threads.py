"""One worker pool for both modules; the companion lets other threads run,
stops on Ctrl-C and never deadlocks with the module."""

import os
import subprocess
import sys
import textwrap

import pytest
from _childproc import interrupted_call, run_child

pytest.importorskip("vesko_tools.replicas")


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="counts threads through /proc")
def test_both_modules_share_one_worker_pool():
    out = run_child(
        """
        import os, vesko
        from vesko_tools import _native, replicas
        threads = lambda: len(os.listdir("/proc/self/task"))
        before = threads()
        vesko.mean_residence_time(2.0, 1.0, 1.0, 1e-3, 1000, 64)
        after_module = threads()
        identity = _native.pool_identity()
        replicas.first_passage_times(2.0, 1.0, 1.0, 1e-3, 1000, 64)
        replicas.range_sum(vesko.free_diffusion_deff, 1.0, 0.01, 10, 64)
        after_companion = threads()
        maps = [line.split()[-1] for line in open("/proc/self/maps") if "libvesko_compute" in line]
        print(before, after_module, after_companion, identity == _native.pool_identity(), identity[1],
              len(set(maps)))
        """,
        ready=False,
        env=dict(os.environ, RAYON_NUM_THREADS="3"),
    )
    before, after_module, after_companion, same, size, libraries = out.split()
    assert int(after_module) == int(before) + 3  # the module's call made the pool
    assert int(after_companion) == int(after_module)  # the companion used it
    assert same == "True" and size == "3" and libraries == "1"


def test_other_python_threads_run_while_a_sample_computes():
    out = run_child(
        """
        import threading, time
        from vesko_tools import replicas
        done = []
        worker = threading.Thread(target=lambda: done.append(
            replicas.first_passage_times(6.0, 1.0, 1.0, 1e-4, 400000, 256, seed=1)))
        worker.start()
        ticks = 0
        while worker.is_alive():
            ticks += 1
            time.sleep(0.001)
        worker.join()
        print(ticks, len(done[0]))
        """,
        ready=False,
    )
    ticks, n = out.split()
    assert n == "256"
    assert int(ticks) >= 20  # with the lock held by the worker, the loop would not have turned


def test_no_deadlock_with_module_calls_on_other_threads_and_in_signal_handlers():
    out = run_child(
        """
        import signal, threading, vesko
        from vesko_tools import replicas
        expected = vesko.mean_residence_time(2.0, 1.0, 1.0, 1e-3, 2000, 200, 3)
        # a long companion call on a second thread, module calls on the main one
        worker = threading.Thread(target=lambda: replicas.first_passage_times(6.0, 1.0, 1.0, 1e-4, 200000, 48))
        worker.start()
        results = [vesko.mean_residence_time(2.0, 1.0, 1.0, 1e-3, 2000, 200, 3) for _ in range(5)]
        sums = [replicas.range_sum(vesko.mean_residence_time, 2.0, 1.0, 1.0, 1e-3, 2000, 200, 3) for _ in range(3)]
        worker.join()
        # signal handlers that call both modules while a companion call waits
        seen = []
        def handler(signum, frame):
            seen.append(vesko.mean_residence_time(2.0, 1.0, 1.0, 1e-3, 2000, 200, 3))
            seen.append(replicas.tree_sum(replicas.first_passage_times(2.0, 1.0, 1.0, 1e-3, 2000, 200, 3).values) / 200)
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 0.02, 0.02)
        calls = 0
        while len(seen) < 6:  # until handlers have run during several calls (the time limit catches a hang)
            replicas.first_passage_times(6.0, 1.0, 1.0, 1e-4, 200000, 48)
            calls += 1
        signal.setitimer(signal.ITIMER_REAL, 0, 0)
        print(all(r == expected for r in results), all(s / 200 == expected for s in sums),
              len(seen) > 0, all(s == expected for s in seen))
        """,
        ready=False,
        timeout=120,
    )
    assert out.split() == ["True", "True", "True", "True"]


LONG_CALLS = {
    "first_passage": "replicas.first_passage_times(40.0, 1.0, 1.0, 1e-6, 10**12, 64)",
    "egress_indices": "replicas.egress_times(40.0, 1.0, 1.0, 1e-6, 1.0, 10, 10**12, indices=[3, 1, 2])",
    "free_one_replica": "replicas.free_squared_displacements(1.0, 1e-3, 10**12, 1)",
    "crowded_sum": (
        "replicas.range_sum(vesko.crowded_diffusion_deff, 1.0, 1e-3, 10**12, 4, 10.0, "
        "vesko.cubic_lattice(10.0, 4), 1.0, 1.0)"
    ),
    "progress": "replicas.first_passage_times(40.0, 1.0, 1.0, 1e-6, 10**12, 8, progress=True)",
}

# After the interruption both modules compute as before, with the same bits.
REPLICAS_AFTERWARDS = textwrap.dedent(
    """
    from vesko_tools import replicas
    def afterwards():
        a = replicas.first_passage_times(0.0, 1.0, 1.0, 1e-3, 100000, 16, 3).values
        b = vesko.mean_residence_time(0.0, 1.0, 1.0, 1e-3, 100000, 16, 3)
        return (replicas.tree_sum(a) / 16 == b,)
    """
)


@pytest.mark.parametrize("name", sorted(LONG_CALLS))
def test_ctrl_c_stops_a_long_companion_call(name):
    assert interrupted_call(LONG_CALLS[name], prelude=REPLICAS_AFTERWARDS, within=5.0, timeout=30) == ["True"]


# Daemon threads still inside a companion call when the main thread returns.
DAEMON_CALLS = {
    "sample": "replicas.first_passage_times(6.0, 1.0, 1.0, 1e-3, 10**5, 2000, seed=1)",
    "range sum": "replicas.range_sum(vesko.mean_residence_time, 6.0, 1.0, 1.0, 1e-3, 10**5, 2000, 1)",
    "sample on a busy pool": "replicas.first_passage_times(6.0, 1.0, 1.0, 1e-3, 10**5, 64, seed=1)",
}


@pytest.mark.parametrize("name", sorted(DAEMON_CALLS))
def test_interpreter_exit_with_daemon_threads_inside_companion_calls(name):
    script = textwrap.dedent(
        """
        import sys, threading, time
        import vesko
        from vesko_tools import replicas
        def loop():
            while True:
                {call}
        for _ in range(3):
            threading.Thread(target=loop, daemon=True).start()
        time.sleep(0.5)
        sys.exit(7)
        """
    ).format(call=DAEMON_CALLS[name])
    for _ in range(4):
        child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
        assert (child.returncode, child.stderr) == (7, "")


# Each call's growth of the child's resident high-water mark, in MiB, beyond
# what the call returns: a copy of the result or of the input would show.
PEAK_SCRIPT = textwrap.dedent(
    """
    import numpy as np, vesko
    from vesko_tools import _native, replicas
    def status(key):
        with open("/proc/self/status") as lines:
            return next(int(line.split()[1]) for line in lines if line.startswith(key)) * 1024
    {setup}
    with open("/proc/self/clear_refs", "w") as reset:
        reset.write("5")  # the high-water mark starts again from here
    start = status("VmRSS:")
    try:
        result = {call}
        kept = result.values.nbytes + (0 if result.escaped is None else result.escaped.nbytes)
    except MemoryError as refused:
        kept = 0
        print("MemoryError", str(refused).split(":")[0])
    except AttributeError:
        kept = 0
    print((status("VmHWM:") - start - kept) // 2**20)
    """
)

CAPPED = {"VESKO_MAX_BYTES": "1000000"}
REFUSED = "a sample of {} replicas needs {} bytes, more than VESKO_MAX_BYTES allows (1000000 bytes)"

# name: (environment, setup, call, refusal or None)
PEAK_CALLS = {
    "sample of 8e6 replicas": ({}, "", "replicas.first_passage_times(4.0, 1.0, 1.0, 1e-2, 2, 8_000_000)", None),
    "sample with progress": (
        {},
        "",
        "replicas.free_squared_displacements(1.0, 0.01, 1, 8_000_000, progress={'disable': True})",
        None,
    ),
    "tree sum of 1e7 values": ({}, "data = np.ones(10**7)", "replicas.tree_sum(data)", None),
    "array of indices over the cap": (
        CAPPED,
        "chosen = np.arange(10**7)",
        "replicas.first_passage_times(4.0, 1.0, 1.0, 1e-2, 2, indices=chosen)",
        REFUSED.format(10**7, 17 * 10**7),
    ),
    "list of indices over the cap": (
        CAPPED,
        "chosen = list(range(10**6))",
        "replicas.first_passage_times(4.0, 1.0, 1.0, 1e-2, 2, indices=chosen)",
        REFUSED.format(10**6, 17 * 10**6),
    ),
    "native sample over the cap": (
        CAPPED,
        "",
        "_native.free_values(1.0, 0.01, 1, 0, 0, 3 * 10**7)",
        REFUSED.format(3 * 10**7, 24 * 10**7),
    ),
}


@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs"), reason="reads the high-water mark in /proc")
@pytest.mark.parametrize("name", sorted(PEAK_CALLS))
def test_companion_calls_peak_within_their_result_and_the_cap(name):
    env_extra, setup, call, refusal = PEAK_CALLS[name]
    script = PEAK_SCRIPT.format(setup=setup, call=call)
    *refused, growth = run_child(script, ready=False, env=dict(os.environ, **env_extra)).splitlines()
    assert int(growth) < 12  # MiB of working set, whatever the size
    assert refused == ([] if refusal is None else ["MemoryError " + refusal])
