"""Ctrl-C stops every shape of long call promptly; nested calls from signal
handlers and calls from other threads never deadlock; a forked child gets a
working pool. Each case runs in a child process with a time limit, so that a
hang fails its test instead of stopping the run."""

import multiprocessing
import os
import signal
import textwrap

import pytest
from _childproc import interrupted_call, run_child

import vesko

LATTICE = "vesko.cubic_lattice(10.0, 4)"
ONE_CROWDER = "[(5.0, 5.0, 5.0)]"
SMALL_FOREST = "vesko.Forest.fit([[float(i % 17), float(i % 5)] for i in range(64)], [float(i % 7) for i in range(64)], n_trees=3000)"

# Each call below would run for minutes (or fill the machine) if nothing
# stopped it: (setup run before the child says it is ready, the call).
LONG_CALLS = {
    # few long replicas
    "ensemble": ("", "vesko.mean_residence_time(40.0, 1.0, 1.0, 1e-6, 10**12, 64)"),
    "one_long_replica": ("", "vesko.mean_residence_time(40.0, 1.0, 1.0, 1e-6, 10**12, 1)"),
    "path": ("", "vesko.escape_path(40.0, 1.0, 1.0, 1e-6, 0.0, 0, 10**12, 0)"),
    "egress": ("", "vesko.tauramd_egress_time(40.0, 1.0, 1.0, 1e-6, 1.0, 10, 10**12, 8)"),
    "free_diffusion": ("", "vesko.free_diffusion_deff(1.0, 1e-3, 10**12, 4)"),
    "crowded": ("", f"vesko.crowded_diffusion_deff(1.0, 1e-3, 10**12, 4, 10.0, {LATTICE}, 1.0, 1.0)"),
    # many short replicas, none of which reaches an interruption point of its own
    "short_residence": ("", "vesko.mean_residence_time(1.0, 1.0, 1.0, 1e-2, 200, 2**40)"),
    "short_egress": ("", "vesko.tauramd_egress_time(1.0, 1.0, 1.0, 1e-2, 1.0, 10, 200, 2**40)"),
    "short_free_diffusion": ("", "vesko.free_diffusion_deff(1.0, 1e-3, 100, 2**40)"),
    "short_crowded": ("", f"vesko.crowded_diffusion_deff(1.0, 1e-3, 10, 2**40, 10.0, {ONE_CROWDER}, 1.0, 1.0)"),
    # streamed: one replica a chunk, and a plan of 2.4e8 chunks
    "one_replica_chunks": (
        "os.environ['VESKO_MAX_BYTES'] = '64'",
        f"vesko.crowded_diffusion_deff(1.0, 1e-3, 1, 10**8, 10.0, {ONE_CROWDER}, 1.0, 1.0)",
    ),
    "huge_plan": ("", f"vesko.crowded_diffusion_deff(1.0, 1e-3, 1, 10**15, 10.0, {ONE_CROWDER}, 1.0, 1.0)"),
    # deterministic calls
    "lattice": ("", "vesko.cubic_lattice(1.0, 256)"),
    "free_energy": ("", "vesko.binding_free_energy(1.0, 1.0, 1.0, 1.0, 10**12)"),
    "forest_fit": ("", "vesko.Forest.fit([[0.0], [1.0], [2.0]], [0.0, 1.0, 2.0], n_trees=10**7)"),
    "forest_predict": (f"forest = {SMALL_FOREST}; rows = [[3.0, 1.0]] * 2_000_000", "forest.predict_many(rows)"),
}

# The module keeps working after an interrupted call, with the same bits as
# before; the peak of memory is that of this process image (getrusage would
# report the parent's at fork time when that was higher).
INTERRUPT_PRELUDE = textwrap.dedent(
    """
    before = vesko.mean_residence_time(0.0, 1.0, 1.0, 1e-3, 100000, 16, 3)
    def afterwards():
        after = vesko.mean_residence_time(0.0, 1.0, 1.0, 1e-3, 100000, 16, 3)
        with open("/proc/self/status") as status:
            peak_mib = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) // 1024
        return before == after, peak_mib
    """
)


@pytest.mark.parametrize("name", sorted(LONG_CALLS))
def test_ctrl_c_stops_a_long_call(name):
    setup, call = LONG_CALLS[name]
    repeatable, peak_mib = interrupted_call(call, prelude=INTERRUPT_PRELUDE, setup=setup, within=3.0, timeout=30)
    assert repeatable == "True"
    if name in ("one_replica_chunks", "huge_plan"):
        assert int(peak_mib) < 200  # the chunk plan takes no memory


NESTED_SCRIPT = textwrap.dedent(
    """
    import signal, sys, threading, time
    import vesko
    NESTED = (1.0, 1.0, 1.0, 1e-3, 100000, 64, 7)
    expected = vesko.mean_residence_time(*NESTED)  # on the pool, as usual
    results = []
    {handler}
    signal.signal(signal.SIGINT, handler)
    print("ready", flush=True)
    try:
        {call}
    except KeyboardInterrupt:
        pass
    {finish}
    print(len(results), all(r == expected for r in results), flush=True)
    """
)

# A handler that calls the module itself while the main thread waits inside an
# ensemble (or a chunk, or a single replica).
NESTED_HANDLER = textwrap.dedent(
    """
    def handler(signum, frame):
        results.append(vesko.mean_residence_time(*NESTED))
        raise KeyboardInterrupt
    """
)

# A handler that lets the interpreter lock go while another thread calls the
# module: that thread must neither wait for the busy pool (holding the lock the
# main thread needs) nor get different bits.
SLEEPING_HANDLER = textwrap.dedent(
    """
    go = threading.Event()
    def other_thread():
        go.wait()
        results.append(vesko.mean_residence_time(*NESTED))
    thread = threading.Thread(target=other_thread)
    thread.start()
    def handler(signum, frame):
        go.set()
        while thread.is_alive():
            time.sleep(0.05)
        raise KeyboardInterrupt
    """
)

OUTER_CALLS = {
    "ensemble": "vesko.mean_residence_time(40.0, 1.0, 1.0, 1e-6, 10**12, 64)",
    "short_replicas": "vesko.free_diffusion_deff(1.0, 1e-3, 100, 2**40)",
    "one_replica": "vesko.mean_residence_time(40.0, 1.0, 1.0, 1e-6, 10**12, 1)",
    "chunks": f"vesko.crowded_diffusion_deff(1.0, 1e-3, 1, 10**15, 10.0, {ONE_CROWDER}, 1.0, 1.0)",
}


@pytest.mark.parametrize("outer", sorted(OUTER_CALLS))
@pytest.mark.parametrize("handler", ["nested_call", "other_thread"])
def test_calls_during_a_call_complete_with_their_bits(handler, outer):
    code, finish = {"nested_call": (NESTED_HANDLER, ""), "other_thread": (SLEEPING_HANDLER, "thread.join()")}[handler]
    script = NESTED_SCRIPT.format(handler=textwrap.indent(code, ""), call=OUTER_CALLS[outer], finish=finish)
    out = run_child(script, signal_after=0.5, timeout=60)
    assert out.split() == ["1", "True"]


def test_other_threads_calling_all_the_time_never_deadlock():
    # Threads that call in whenever they get the interpreter lock, a handler
    # that both calls in and lets the lock go, and an interrupt at the end.
    script = textwrap.dedent(
        """
        import signal, sys, threading, time
        import vesko
        ARGS = (1.0, 1.0, 1.0, 1e-3, 20000, 32, 5)
        expected = vesko.mean_residence_time(*ARGS)
        wrong = []
        stop = threading.Event()
        def caller():
            while not stop.is_set():
                if vesko.mean_residence_time(*ARGS) != expected:
                    wrong.append(1)
        threads = [threading.Thread(target=caller) for _ in range(3)]
        for t in threads:
            t.start()
        def handler(signum, frame):
            if vesko.mean_residence_time(*ARGS) != expected:
                wrong.append(1)
            time.sleep(0.2)
            raise KeyboardInterrupt
        signal.signal(signal.SIGINT, handler)
        print("ready", flush=True)
        try:
            while True:
                vesko.free_diffusion_deff(1.0, 1e-3, 100, 2**20)
        except KeyboardInterrupt:
            pass
        stop.set()
        for t in threads:
            t.join()
        print(len(wrong), flush=True)
        """
    )
    assert run_child(script, signal_after=1.0, timeout=60).split() == ["0"]


MEMORY_SCRIPT = textwrap.dedent(
    """
    import resource
    import vesko
    def peak():
        # The peak resident size of this process image, in bytes.
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) * 1024
    print("ready", flush=True)
    start = peak()
    {body}
    """
)


def test_escape_path_refused_before_its_list_outgrows_the_cap():
    body = textwrap.dedent(
        """
        try:
            vesko.escape_path(1.0, 1.0, 0.0, 1e-3, 0.0, 0, 10**7, 1)
        except MemoryError as e:
            print(peak() - start < 2**27, str(e))
        """
    )
    out = run_child(MEMORY_SCRIPT.format(body=textwrap.indent(body, "")), timeout=60)
    fits, message = out.split(" ", 1)
    assert fits == "True"  # refused long before 10^7 tuples were made
    assert message.strip() == (
        "escape path needs at least 1597831 points (268435608 bytes at 168 bytes a point), beyond the host-memory "
        "cap of 268435456 bytes; set VESKO_MAX_BYTES to a larger number of bytes to record it"
    )


def test_escape_path_within_the_cap_stays_within_it():
    body = textwrap.dedent(
        """
        path = vesko.escape_path(1.0, 1.0, 0.0, 1e-3, 0.0, 0, 1_500_000, 1)
        print(len(path), peak() - start <= 2**28 + 2**25)
        """
    )
    assert run_child(MEMORY_SCRIPT.format(body=body), timeout=60).split() == ["1500001", "True"]


def test_lattice_refused_beyond_the_memory_left_to_the_process():
    # Under a 2 GiB address-space limit a lattice of 27 million points (4.5 GB
    # with its list) cannot be built, although the machine may well hold it.
    body = textwrap.dedent(
        """
        resource.setrlimit(resource.RLIMIT_AS, (2**31, resource.getrlimit(resource.RLIMIT_AS)[1]))
        try:
            vesko.cubic_lattice(1.0, 300)
        except MemoryError as e:
            print(str(e))
        print(vesko.cubic_lattice(4.0, 2)[-1])
        """
    )
    out = run_child(MEMORY_SCRIPT.format(body=body), timeout=60).splitlines()
    assert out[0].startswith("cubic_lattice: 27000000 points need 4536000000 bytes (168 bytes a point), more than the ")
    assert out[0].endswith(" bytes of memory available")
    assert int(out[0].split()[-5]) < 2**31
    assert out[1] == "(3.0, 3.0, 3.0)"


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
