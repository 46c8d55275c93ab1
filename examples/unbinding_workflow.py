"""A tour of vesko: from the kinetics of one pocket to a model that predicts
log k_off from descriptors.

1. Residence times 1/k_off over a range of barriers, with the tauRAMD egress
   times beside them (a push shortens the wait but keeps the ranking).
2. One recorded escape path.
3. The binding free energy of the pocket.
4. Diffusion among crowders: D_eff / d0 against the crowder volume fraction.
5. A random forest that predicts log k_off from pocket descriptors, scored on
   held-out pockets.

Run: python examples/unbinding_workflow.py [--plot unbinding.png]
"""

import argparse
import math
import random
import time

import vesko

D0 = 1.0      # ligand diffusion coefficient
R_B = 1.0     # pocket radius
DT = 1e-4     # time step
SEED = 2026
N_POCKETS = 300


def residence_times():
    print("1. Residence time against barrier height (r_b = 1, d0 = 1)")
    print(f"   {'barrier/kT':>10} {'1/k_off':>10} {'tauRAMD':>10}")
    rows = []
    for barrier in (0.0, 2.0, 4.0, 6.0, 8.0):
        tau = vesko.mean_residence_time(barrier, R_B, D0, DT, max_steps=5_000_000, replicas=400, seed=SEED)
        egress = vesko.tauramd_egress_time(barrier, R_B, D0, DT, accel=8.0, reorient_steps=50,
                                           max_steps=5_000_000, replicas=400, seed=SEED)
        rows.append((barrier, tau, egress))
        print(f"   {barrier:>10.1f} {tau:>10.4f} {egress:>10.4f}")
    free_limit = R_B * R_B / (6 * D0)
    print(f"   barrier 0 approaches r_b^2 / (6 d0) = {free_limit:.4f}")
    by_tau = sorted(rows, key=lambda r: r[1])
    by_egress = sorted(rows, key=lambda r: r[2])
    same = [r[0] for r in by_tau] == [r[0] for r in by_egress]
    print(f"   tauRAMD ranks the barriers as the residence times do: {same}")
    return rows


def one_path():
    path = vesko.escape_path(3.0, R_B, D0, DT, accel=0.0, reorient_steps=0, max_steps=5_000_000, stride=50,
                             seed=SEED)
    x, y, z = path[-1]
    print(f"\n2. One escape path: {len(path)} points; escaped at r = {math.sqrt(x * x + y * y + z * z):.4f}")
    return path


def free_energy():
    print("\n3. Binding free energy (kt = 1, v0 = 1)")
    for depth in (0.0, 4.0, 8.0):
        print(f"   well depth {depth:4.1f} kT: dG = {vesko.binding_free_energy(R_B, depth):8.4f} kT")


def crowding():
    print("\n4. Diffusion among crowders on a cubic lattice (box 10, 4^3 crowders)")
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
    print("\n5. A forest predicting log k_off from pocket descriptors")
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


def plot(path, residence, curve, truth, predicted, filename):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 4, figsize=(16, 4))
    barriers = [r[0] for r in residence]
    axes[0].semilogy(barriers, [r[1] for r in residence], "o-", label="1/k_off")
    axes[0].semilogy(barriers, [r[2] for r in residence], "s-", label="tauRAMD")
    axes[0].set_xlabel("barrier / kT")
    axes[0].legend()
    axes[1].plot([p[0] for p in path], [p[1] for p in path], lw=0.5)
    axes[1].add_patch(plt.Circle((0, 0), R_B, fill=False))
    axes[1].set_aspect("equal")
    axes[1].set_title("escape path (x, y)")
    axes[2].plot([c[0] for c in curve], [c[1] for c in curve], "o-")
    axes[2].set_xlabel("volume fraction")
    axes[2].set_ylabel("D_eff / d0")
    axes[3].plot(truth, predicted, "o")
    axes[3].set_xlabel("log k_off (simulated)")
    axes[3].set_ylabel("log k_off (forest)")
    fig.tight_layout()
    fig.savefig(filename, dpi=100)
    print(f"\nfigure written to {filename}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plot", metavar="PNG", help="also draw the results into this file (needs matplotlib)")
    args = parser.parse_args()
    print(f"vesko {vesko.__version__}; GPU available: {vesko.gpu_available()}\n")
    residence = residence_times()
    path = one_path()
    free_energy()
    curve = crowding()
    truth, predicted = forest_on_simulated_pockets()
    if args.plot:
        plot(path, residence, curve, truth, predicted, args.plot)


if __name__ == "__main__":
    main()
