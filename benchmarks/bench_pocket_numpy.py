"""A vectorised numpy peer of the pocket's residence-time dynamics.

The same model as vesko.mean_residence_time (pocket force, Euler-Maruyama
step, escape test, a step budget), stepping all replicas at once with numpy's
own generator. Replicas that have escaped drop out of the arrays.
"""

import numpy as np


def mean_residence_time(barrier, r_b, d0, dt, max_steps, replicas, seed=0):
    rng = np.random.default_rng(seed)
    drift = d0 * dt
    sigma = np.sqrt((d0 + d0) * dt)
    six_barrier = 6.0 * barrier
    escape_r2 = r_b * r_b

    pos = np.zeros((3, replicas))
    steps = np.full(replicas, max_steps, dtype=np.int64)
    alive = np.arange(replicas)
    r2 = np.zeros(replicas)
    noise = np.empty((3, replicas))
    for n in range(1, max_steps + 1):
        count = alive.size
        if count == 0:
            break
        # Inside the pocket r2 > 0 after the first step; at the centre the
        # force is zero, which the guard below keeps finite.
        r = np.sqrt(r2)
        s = r / r_b
        with np.errstate(invalid="ignore", divide="ignore"):
            scale = -(1.0 - s) * (six_barrier * s) / r_b / r
        scale[r2 <= 0.0] = 0.0
        scale *= drift
        rng.standard_normal(out=noise[:, :count])
        noise[:, :count] *= sigma
        pos += pos * scale
        pos += noise[:, :count]
        r2 = pos[0] * pos[0]
        r2 += pos[1] * pos[1]
        r2 += pos[2] * pos[2]
        escaped = r2 >= escape_r2
        if escaped.any():
            steps[alive[escaped]] = n
            keep = ~escaped
            alive = alive[keep]
            pos = pos[:, keep]
            r2 = r2[keep]
    return dt * steps.sum() / replicas
