"""A tour of vesko: from the kinetics of one pocket to a model that predicts
log k_off from descriptors.

1. Residence times 1/k_off over a range of barriers, with the tauRAMD egress
   times beside them (a push shortens the wait but keeps the ranking), each
   with a 95 % bootstrap interval from its per-replica sample.
2. Censoring: a short max_steps leaves many replicas inside the pocket. The
   capped mean, the censored estimate with its interval and the long-run
   answer side by side, and the survival curve.
3. One recorded escape path.
4. The binding free energy of the pocket.
5. Diffusion among crowders: D_eff / d0 against the crowder volume fraction.
6. A random forest that predicts log k_off from pocket descriptors, scored on
   held-out pockets.

Install with the examples extra (vesko_tools and its numpy, scipy and
matplotlib): pip install '.[examples]'

Run: python examples/unbinding_workflow.py [--plot unbinding.png]
"""

import argparse
import math
import random
import sys
import time

import vesko

try:
    from vesko_tools import replicas, stats
except ImportError as missing:
    sys.exit(f"this example needs vesko_tools with its numpy and scipy ({missing}): pip install '.[examples]'")

D0 = 1.0  # ligand diffusion coefficient
R_B = 1.0  # pocket radius
DT = 1e-4  # time step
SEED = 2026
N_POCKETS = 300
BARRIERS = (0.0, 2.0, 4.0, 6.0, 8.0)
MAX_STEPS = 5_000_000  # 500 time units: no replica stays inside that long
REPLICAS = 400


def interval(estimate):
    return f"{estimate.value:7.4f} [{estimate.low:.4f}, {estimate.high:.4f}]"


def residence_times():
    print("1. Residence time against barrier height (r_b = 1, d0 = 1), 95 % bootstrap intervals")
    print(f"   {'barrier/kT':>10} {'1/k_off':>25} {'tauRAMD':>25}")
    rows = []
    for barrier in BARRIERS:
        # Per-replica samples: the same replicas, and the same bits, as the
        # module's means, from which an interval follows.
        times = replicas.first_passage_times(barrier, R_B, D0, DT, MAX_STEPS, REPLICAS, seed=SEED)
        egress = replicas.egress_times(barrier, R_B, D0, DT, 8.0, 50, MAX_STEPS, REPLICAS, seed=SEED)
        tau = stats.residence_time(times, seed=SEED)
        ramd = stats.residence_time(egress, seed=SEED)
        rows.append((barrier, tau, ramd))
        print(f"   {barrier:>10.1f} {interval(tau):>25} {interval(ramd):>25}")
    free_limit = R_B * R_B / (6 * D0)
    print(f"   barrier 0 approaches r_b^2 / (6 d0) = {free_limit:.4f}")
    by_tau = sorted(rows, key=lambda r: r[1].value)
    by_egress = sorted(rows, key=lambda r: r[2].value)
    same = [r[0] for r in by_tau] == [r[0] for r in by_egress]
    print(f"   tauRAMD ranks the barriers as the residence times do: {same}")
    module_mean = vesko.mean_residence_time(BARRIERS[-1], R_B, D0, DT, MAX_STEPS, REPLICAS, seed=SEED)
    print(
        f"   the sample at {BARRIERS[-1]:g} kT adds up to vesko.mean_residence_time bit for bit: "
        f"{replicas.tree_sum(times.values) / REPLICAS == module_mean}"
    )
    return rows


def censoring():
    barrier, n = 4.0, 2000
    short_steps, long_steps = 5_000, 1_000_000
    print(f"\n2. Censoring: barrier {barrier:g} kT, {n} replicas stopped after {short_steps} steps")
    short = replicas.first_passage_times(barrier, R_B, D0, DT, short_steps, n, seed=SEED)
    capped_mean = vesko.mean_residence_time(barrier, R_B, D0, DT, short_steps, n, seed=SEED)
    print(
        f"   cap {short.cap:g}: {len(short.censored)} replicas ({100 * len(short.censored) / n:.0f} %) "
        "still inside, each counted with the cap in the module's mean"
    )
    # The capped mean's own interval is narrow: the bias is far larger than it.
    capped = stats.bootstrap(short.values, seed=SEED)
    censored = stats.residence_time(short, seed=SEED)
    # The cure: a replica's trajectory is fixed by the seed and its index, so
    # running only the censored ones on with a longer budget gives the values
    # of a whole run with that budget.
    rerun = replicas.first_passage_times(barrier, R_B, D0, DT, long_steps, seed=SEED, indices=short.censored)
    long_values = short.values.copy()
    long_values[~short.escaped] = rerun.values
    long_escaped = short.escaped.copy()
    long_escaped[~short.escaped] = rerun.escaped
    long_cap = rerun.cap
    long_run = stats.residence_time(long_values, escaped=long_escaped, cap=long_cap, seed=SEED)
    long_mean = vesko.mean_residence_time(barrier, R_B, D0, DT, long_steps, n, seed=SEED)
    print(
        f"   {'capped mean (vesko.mean_residence_time)':<44} {capped_mean:7.4f} [{capped.low:.4f}, {capped.high:.4f}]"
    )
    print(f"   {'censored estimate (stats.residence_time)':<44} {interval(censored)}")
    print(f"   {f'long run (censored replicas re-run, cap {long_cap:g})':<44} {interval(long_run)}")
    print(f"   the re-run gives vesko's long-run mean bit for bit: {replicas.tree_sum(long_values) / n == long_mean}")
    print(
        f"   (the estimate fits the survivors' exit rate {censored.tail_rate:.3f} on "
        f"{censored.tail_escapes} escapes after t = {2 * short.cap / 3:.3g})"
    )
    return short, capped, censored, (long_values, long_escaped, long_cap), long_run


def one_path():
    path = vesko.escape_path(3.0, R_B, D0, DT, accel=0.0, reorient_steps=0, max_steps=5_000_000, stride=50, seed=SEED)
    x, y, z = path[-1]
    print(f"\n3. One escape path: {len(path)} points; escaped at r = {math.sqrt(x * x + y * y + z * z):.4f}")
    return path


def free_energy():
    print("\n4. Binding free energy (kt = 1, v0 = 1)")
    for depth in (0.0, 4.0, 8.0):
        print(f"   well depth {depth:4.1f} kT: dG = {vesko.binding_free_energy(R_B, depth):8.4f} kT")


def crowding():
    print("\n5. Diffusion among crowders on a cubic lattice (box 10, 4^3 crowders)")
    box, n = 10.0, 4
    crowders = vesko.cubic_lattice(box, n)
    free = vesko.free_diffusion_deff(D0, 1e-3, 1000, 400, seed=SEED)
    print(f"   free tracer: D_eff / d0 = {free / D0:.3f}")
    curve = []
    for sigma in (0.5, 1.0, 1.5, 1.8):
        phi = vesko.volume_fraction(len(crowders), sigma, box)
        d_eff = vesko.crowded_diffusion_deff(D0, 5e-4, 4000, 200, box, crowders, sigma, 1.0, seed=SEED)
        curve.append((phi, d_eff / D0))
        print(f"   phi = {phi:.3f}: D_eff / d0 = {d_eff / D0:.3f}")
    return curve


def pocket_descriptors(rng):
    """A synthetic pocket's barrier height (in kT) and radius; its log k_off comes from simulating it."""
    barrier = rng.uniform(0.0, 6.0)
    radius = rng.uniform(0.8, 1.2)
    return barrier, radius


def forest_on_simulated_pockets():
    print("\n6. A forest predicting log k_off from pocket descriptors")
    rng = random.Random(SEED)
    rows, targets = [], []
    started = time.perf_counter()
    for i in range(N_POCKETS):
        barrier, radius = pocket_descriptors(rng)
        tau = vesko.mean_residence_time(barrier, radius, D0, 4e-4, max_steps=2_000_000, replicas=64, seed=SEED + i)
        hydrophobic = rng.uniform(0.0, 1.0)  # a descriptor with no bearing on k_off
        rows.append([barrier, radius, hydrophobic, barrier / radius])
        targets.append(-math.log(tau))  # log k_off = -log(1/k_off)
    print(f"   simulated {N_POCKETS} pockets in {time.perf_counter() - started:.1f} s")
    split = N_POCKETS * 3 // 4
    train_x, test_x = rows[:split], rows[split:]
    train_y, test_y = targets[:split], targets[split:]
    forest = vesko.Forest.fit(train_x, train_y, n_trees=200, max_depth=8, min_split=4, seed=SEED)
    predicted = forest.predict_many(test_x)
    print(f"   held-out r2 of log k_off: {vesko.r2_score(test_y, predicted):.3f}")
    return test_y, predicted


# Times are in the reduced unit r_b^2 / d0, the time to diffuse across the pocket.
TIME_UNIT = r"$r_b^2/d_0$"


def draw_residence(ax, residence):
    barriers = [r[0] for r in residence]
    for column, label, marker in ((1, "1/k_off", "o-"), (2, "tauRAMD", "s-")):
        estimates = [r[column] for r in residence]
        errors = [[e.value - e.low for e in estimates], [e.high - e.value for e in estimates]]
        ax.errorbar(barriers, [e.value for e in estimates], yerr=errors, fmt=marker, capsize=3, label=label)
    ax.set_yscale("log")
    ax.set_xlabel("barrier / kT")
    ax.set_ylabel(f"time / {TIME_UNIT} (95 % interval)")
    ax.set_title("residence time against barrier")
    ax.legend(frameon=False)


def draw_escape_path(ax, path):
    import matplotlib.pyplot as plt

    xs, ys = [p[0] for p in path], [p[1] for p in path]
    ax.plot(xs, ys, lw=0.5, color="C0")
    ax.plot(xs[:1], ys[:1], "o", color="C2", label="start")
    ax.plot(xs[-1:], ys[-1:], "X", color="C3", markersize=9, label="escape")
    ax.add_patch(plt.Circle((0, 0), R_B, fill=False))
    ax.set_aspect("equal")
    ax.set_xlabel("x / r_b")
    ax.set_ylabel("y / r_b")
    ax.set_title("escape path, projected on (x, y)")
    ax.legend(frameon=False, loc="upper right")


def draw_forest(ax, truth, predicted):
    ax.plot(truth, predicted, "o", alpha=0.7)
    low, high = min(min(truth), min(predicted)), max(max(truth), max(predicted))
    ax.plot([low, high], [low, high], "--", color="0.4", lw=1, label="y = x")
    ax.set_xlabel("log k_off (simulated)")
    ax.set_ylabel("log k_off (forest)")
    ax.set_title(f"forest on held-out pockets: R² = {vesko.r2_score(truth, predicted):.3f}")
    ax.legend(frameon=False, loc="upper left")


def plot(residence, censored_run, path, curve, truth, predicted, filename):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    from vesko_tools.plots import survival_plot

    fig, axes = plt.subplots(2, 3, figsize=(16, 9))
    (ax_tau, ax_path, ax_crowd), (ax_survival, ax_censored, ax_forest) = axes

    draw_residence(ax_tau, residence)
    draw_escape_path(ax_path, path)

    ax_crowd.plot([c[0] for c in curve], [c[1] for c in curve], "o-")
    ax_crowd.set_xlabel("volume fraction")
    ax_crowd.set_ylabel("D_eff / d0")
    ax_crowd.set_title("diffusion among crowders")

    short, capped, censored, (long_values, long_escaped, long_cap), long_run = censored_run
    # The long run's survival curve, to judge the exponential tail drawn past the cap.
    long_curve = stats.survival_curve(long_values, long_escaped, long_cap)
    ax_survival.step(
        long_curve.time, long_curve.survival, where="post", color="0.55", lw=2.5, alpha=0.6, label="long run"
    )
    survival_plot(short, ax=ax_survival, seed=SEED, label=f"capped at {short.cap:g}")
    ax_survival.set_xlim(0.0, 4.0 * short.cap)
    ax_survival.set_xlabel(f"time / {TIME_UNIT}")
    ax_survival.set_title(f"survival, {100 * len(short.censored) / len(short):.0f} % censored")
    labels = ["capped mean", "censored\nestimate", "long run"]
    estimates = [
        (capped.estimate, capped.low, capped.high),
        (censored.value, censored.low, censored.high),
        (long_run.value, long_run.low, long_run.high),
    ]
    for i, (value, low, high) in enumerate(estimates):
        ax_censored.errorbar([i], [value], yerr=[[value - low], [high - value]], fmt="o", capsize=4, color=f"C{i}")
    ax_censored.axhline(long_run.value, color="0.6", lw=0.8, ls=":")
    ax_censored.set_xticks(range(len(labels)), labels)
    ax_censored.set_xlim(-0.5, len(labels) - 0.5)
    ax_censored.set_ylabel(f"residence time / {TIME_UNIT} (95 % interval)")
    ax_censored.set_title("a short cap: three answers")

    draw_forest(ax_forest, truth, predicted)
    fig.tight_layout()
    fig.savefig(filename, dpi=100)
    print(f"\nfigure written to {filename}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plot", metavar="PNG", help="also draw the results into this file (with matplotlib)")
    args = parser.parse_args()
    print(f"vesko {vesko.__version__}; GPU available: {vesko.gpu_available()}\n")
    residence = residence_times()
    censored_run = censoring()
    path = one_path()
    free_energy()
    curve = crowding()
    truth, predicted = forest_on_simulated_pockets()
    if args.plot:
        plot(residence, censored_run, path, curve, truth, predicted, args.plot)


if __name__ == "__main__":
    main()
