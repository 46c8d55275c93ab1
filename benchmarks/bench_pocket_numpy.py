"""A vectorised numpy peer of the pocket's residence-time dynamics.

The same model and evaluation order as vesko.mean_residence_time (pocket
force, Euler-Maruyama step, escape test, a step budget), stepping all
replicas at once with numpy's own generator; replicas that have escaped drop
out of the arrays. Written as a numpy user would write it: in-place array
operations, no Python loop over replicas.
"""

import numpy as np


def mean_residence_time(barrier, r_b, d0, dt, max_steps, replicas, seed=0):
    rng = np.random.default_rng(seed)
    drift = d0 * dt
    sigma = np.sqrt((d0 + d0) * dt)
    six_barrier = 6.0 * barrier
    escape_r2 = r_b * r_b

    pos = np.zeros((3, replicas))
    r2 = np.zeros(replicas)
    steps = np.full(replicas, max_steps, dtype=np.int64)
    alive = np.arange(replicas)
    noise_buffer = np.empty(3 * replicas)
    force = np.empty((3, replicas))
    for n in range(1, max_steps + 1):
        count = alive.size
        if count == 0:
            break
        noise = noise_buffer[: 3 * count].reshape(3, count)
        # factor = -(1 - s) * (6 barrier s) / r_b / r, with s = r / r_b
        r = np.sqrt(r2)
        s = r / r_b
        with np.errstate(invalid="ignore", divide="ignore"):
            factor = (s - 1.0) * (six_barrier * s)
            factor /= r_b
            factor /= r
        factor[r2 <= 0.0] = 0.0
        f = force[:, :count]
        np.multiply(pos, factor, out=f)
        f *= drift
        pos += f
        rng.standard_normal(out=noise)
        noise *= sigma
        pos += noise
        np.multiply(pos[0], pos[0], out=r2)
        r2 += pos[1] * pos[1]
        r2 += pos[2] * pos[2]
        escaped = r2 >= escape_r2
        if escaped.any():
            steps[alive[escaped]] = n
            keep = ~escaped
            alive = alive[keep]
            pos = np.ascontiguousarray(pos[:, keep])
            r2 = r2[keep]
    return dt * steps.sum() / replicas
