#pragma once
// Runs the trajectories of consecutive replicas interleaved in a few lanes on
// one thread. A Brownian step is a chain of dependent operations (a square
// root and three divisions); stepping several independent replicas side by
// side lets the processor overlap their chains, and their force factors share
// packed divisions. Each replica keeps its own stream and state and takes
// exactly the steps it would take alone, so its value has the same bits; a
// lane whose replica ends takes the next one.
//
// Setup: has `constants` (BrownianConstants). Trajectory: default-constructible, with
//   bool start(const Setup&, RandomStream&)    -- true when it ends before any step
//   double squared_distance() const            -- of the current position
//   bool advance(RandomStream&, double factor) -- one step; true when it has ended
//   double time() const                        -- the replica's value
//   bool escaped() const                       -- whether it left the pocket
//   std::uint64_t count() const                -- (optional) an integer it counts

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/interruption.hpp"
#include "ensemble/replica_selection.hpp"
#include "pocket/pocket_force_factors.hpp"
#include "rng/random_stream.hpp"

namespace vesko {

// Replicas a lane runner takes at once.
inline constexpr std::size_t LANE_BATCH = 128;

// Runs one trajectory alone from its start to its end.
template <class Trajectory, class Setup>
void run_trajectory(Trajectory& trajectory, const Setup& setup, RandomStream& stream) {
    if (trajectory.start(setup, stream)) return;
    for (std::uint64_t steps = 1;; ++steps) {
        const double r2 = trajectory.squared_distance();
        const double factor = r2 <= 0.0 ? 0.0 : pocket_force_factor(r2, setup.constants);
        if (trajectory.advance(stream, factor)) return;
        if (steps % INTERRUPTION_INTERVAL == 0) interruption_point();
    }
}

// One replica alone.
template <class Trajectory, class Setup>
double run_replica(const Setup& setup, RandomStream& stream) {
    Trajectory trajectory;
    run_trajectory(trajectory, setup, stream);
    return trajectory.time();
}

// A trajectory that counts something besides its time.
template <class Trajectory>
concept CountingTrajectory = requires(const Trajectory& trajectory) {
    { trajectory.count() } -> std::convertible_to<std::uint64_t>;
};

// out[j] = the value of replica replicas[j], for j < count; replica k draws
// from item_stream(seed, k). With `escaped`, escaped[j] says whether that
// replica left the pocket within its step budget; with `counts` (for a
// counting trajectory), counts[j] is its count.
template <class Trajectory, std::size_t LANES, class Setup>
void run_replicas_in_lanes(const Setup& setup, std::uint64_t seed, ReplicaSelection replicas, std::size_t count,
                           double* out, bool* escaped = nullptr, std::uint64_t* counts = nullptr) {
    // What an ended trajectory leaves at position j.
    const auto record = [&](const Trajectory& trajectory, std::size_t j) {
        out[j] = trajectory.time();
        if (escaped != nullptr) escaped[j] = trajectory.escaped();
        if constexpr (CountingTrajectory<Trajectory>) {
            if (counts != nullptr) counts[j] = trajectory.count();
        }
    };
    std::array<RandomStream, LANES> streams = [&]<std::size_t... L>(std::index_sequence<L...>) {
        return std::array<RandomStream, LANES>{((void)L, RandomStream::from_seed(0))...};
    }(std::make_index_sequence<LANES>{});
    std::array<Trajectory, LANES> trajectories{};
    std::array<std::size_t, LANES> slot{};
    std::array<bool, LANES> live{};
    std::size_t next = 0;
    std::size_t live_lanes = 0;

    // Gives lane l the next replica that takes at least one step; replicas
    // that end at once are recorded on the way.
    const auto launch = [&](std::size_t l) {
        while (next < count) {
            const std::size_t j = next++;
            streams[l] = item_stream(seed, replicas[j]);
            trajectories[l] = Trajectory{};
            if (trajectories[l].start(setup, streams[l])) {
                record(trajectories[l], j);
                continue;
            }
            slot[l] = j;
            return true;
        }
        return false;
    };
    for (std::size_t l = 0; l < LANES; ++l) {
        live[l] = launch(l);
        live_lanes += live[l];
    }

    std::array<double, LANES> r2;
    std::array<double, LANES> factor;
    std::uint64_t rounds = 0;
    while (live_lanes != 0) {
        // Idle lanes hold a finished trajectory: their factors are computed
        // and ignored.
        for (std::size_t l = 0; l < LANES; ++l) r2[l] = trajectories[l].squared_distance();
        pocket_force_factors<LANES>(r2, factor, setup.constants);
        [&]<std::size_t... L>(std::index_sequence<L...>) {
            (
                [&] {
                    if (live[L] && trajectories[L].advance(streams[L], factor[L])) {
                        record(trajectories[L], slot[L]);
                        live[L] = launch(L);
                        live_lanes -= !live[L];
                    }
                }(),
                ...);
        }(std::make_index_sequence<LANES>{});
        if (++rounds % INTERRUPTION_INTERVAL == 0) interruption_point();
    }
}

template <class Trajectory, std::size_t LANES, class Setup>
void run_replicas_in_lanes(const Setup& setup, std::uint64_t seed, std::uint64_t first, std::size_t count,
                           double* out) {
    run_replicas_in_lanes<Trajectory, LANES>(setup, seed, ReplicaSelection{first}, count, out);
}

}  // namespace vesko
