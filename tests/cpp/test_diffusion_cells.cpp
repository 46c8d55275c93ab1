// The cell list must find exactly the crowders that the plain scan finds
// inside the cut-off and add them in the same order: forces and replica
// values agree to the bit.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "check.hpp"
#include "diffusion/crowded_diffusion.hpp"
#include "diffusion/crowder_force.hpp"
#include "diffusion/crowder_geometry.hpp"

using vesko::CrowdedParams;
using vesko::CrowderCells;
using vesko::Vector3;
using vesko::WcaCore;

namespace {

// kInf also serves as the direction argument of nextafter; kNaN feeds the invalid-input checks.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A small deterministic generator for test geometry (not the module's streams).
struct Pcg {
    // A 64-bit linear congruential step. Its top 53 bits, scaled by 2^-53, give a uniform double
    // in [0, 1).
    std::uint64_t state;
    double uniform() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    }
    double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    // Truncating uniform()*(hi-lo+1) reaches every value from lo to hi inclusive. For example,
    // integer(-3, 3) truncates a value in [0, 7) to 0..6, giving -3..3.
    int integer(int lo, int hi) { return lo + static_cast<int>(uniform() * (hi - lo + 1)); }
};

// Each coordinate is uniform in [0, box_l).
std::vector<Vector3> random_crowders(std::size_t n, double box_l, Pcg& pcg) {
    std::vector<Vector3> out(n);
    for (auto& c : out) c = {pcg.between(0, box_l), pcg.between(0, box_l), pcg.between(0, box_l)};
    return out;
}

// The same crowders given through other periodic images, a few exactly on the box faces.
std::vector<Vector3> shifted_out_of_box(std::vector<Vector3> crowders, double box_l, Pcg& pcg) {
    // Each crowder is moved by up to three whole boxes along each axis.
    for (auto& c : crowders) {
        c.x += pcg.integer(-3, 3) * box_l;
        c.y += pcg.integer(-3, 3) * box_l;
        c.z += pcg.integer(-3, 3) * box_l;
    }
    // The first four crowders are replaced by points on, or one ulp beside, the box faces,
    // including -0.0 and tiny negatives, so at least four crowders are needed.
    crowders[0] = {0.5 * box_l, box_l, -0.0};
    crowders[1] = {box_l, 0.25 * box_l, 2.0 * box_l};
    crowders[2] = {-1e-300, std::nextafter(box_l, 0.0), 0.5 * box_l};
    crowders[3] = {std::nextafter(0.0, -1.0), 0.75 * box_l, -3.0 * box_l};
    return crowders;
}

// Crowders on the faces of the cells (and one ulp either side) of a list built
// for n crowders.
std::vector<Vector3> on_cell_faces(std::size_t n, double box_l, double sigma, Pcg& pcg) {
    // A throwaway list is built only to learn cells_per_axis for this count and box; building it
    // also consumes draws from pcg.
    const std::int64_t per_axis = CrowderCells::build(random_crowders(n, box_l, pcg), box_l, sigma).cells_per_axis();
    const double side = box_l / static_cast<double>(per_axis);
    auto face = [&](void) {
        // A multiple of side from 0 to per_axis inclusive, left as it is or moved one ulp down or
        // up.
        double v = pcg.integer(0, static_cast<int>(per_axis)) * side;
        const int nudge = pcg.integer(-1, 1);
        return nudge == 0 ? v : std::nextafter(v, nudge * kInf);
    };
    std::vector<Vector3> out(n);
    // The third coordinate lies on a face only half the time.
    for (auto& c : out) c = {face(), face(), pcg.uniform() < 0.5 ? face() : pcg.between(0, box_l)};
    return out;
}

struct Scene {
    const char* name;
    double box_l;
    double sigma;
    std::vector<Vector3> crowders;
};

// Without the crowders whose core the tracer, starting at the origin, would
// sit in: there the first steps would throw it far out of the box.
std::vector<Vector3> clear_of_origin(std::vector<Vector3> crowders, double box_l, double sigma) {
    // Each coordinate is reduced to its offset from the nearest image of the origin by subtracting
    // the closest multiple of box_l. Crowders closer than 1.5 cut-offs are dropped.
    std::vector<Vector3> kept;
    const double radius = 1.5 * vesko::WCA_CUTOFF_FACTOR * sigma;
    for (const Vector3& c : crowders) {
        const double dx = c.x - std::round(c.x / box_l) * box_l;
        const double dy = c.y - std::round(c.y / box_l) * box_l;
        const double dz = c.z - std::round(c.z / box_l) * box_l;
        if (dx * dx + dy * dy + dz * dz >= radius * radius) kept.push_back(c);
    }
    return kept;
}

std::vector<Scene> scenes() {
    Pcg pcg{12345};
    std::vector<Scene> out;
    // Lattices at volume fractions 0.05 to 0.4 with sigma 1 (cell side = spacing at 0.3).
    for (double phi : {0.05, 0.3, 0.4}) {
        // Ten per axis gives 1000 spheres of diameter 1 and volume pi/6 each, and they fill phi of
        // the box, so box_l = cbrt(1000·pi/6 / phi). For phi 0.3 that is about 12.04.
        const double box_l = std::cbrt(1000.0 * 0.5235987755982988 / phi);
        out.push_back({"lattice 10^3", box_l, 1.0, vesko::cubic_lattice(box_l, 10)});
    }
    out.push_back({"lattice 4^3, few cells", 5.0, 1.0, vesko::cubic_lattice(5.0, 4)});
    // The random scenes share one pcg, so each depends on the draws made for the scenes before it.
    out.push_back({"random, dilute", 20.0, 1.0, clear_of_origin(random_crowders(1500, 20.0, pcg), 20.0, 1.0)});
    out.push_back({"random, dense", 10.0, 0.6, clear_of_origin(random_crowders(2000, 10.0, pcg), 10.0, 0.6)});
    out.push_back({"random, wide cut-off", 10.0, 2.0, clear_of_origin(random_crowders(80, 10.0, pcg), 10.0, 2.0)});
    out.push_back({"outside the box", 12.0, 0.9,
                   clear_of_origin(shifted_out_of_box(random_crowders(800, 12.0, pcg), 12.0, pcg), 12.0, 0.9)});
    out.push_back({"on cell faces", 9.0, 0.7, clear_of_origin(on_cell_faces(700, 9.0, 0.7, pcg), 9.0, 0.7)});
    return out;
}

// Tracer positions that probe cell faces, periodic images, the cut-off sphere
// and the edge of the trusted coordinate range.
std::vector<Vector3> probes(const Scene& scene, const CrowderCells& cells, Pcg& pcg) {
    // Three random groups: 3000 points spread over images from -3 to +4 boxes, 2000 on cell faces
    // of images -2 to +3, and 3000 at the cut-off of some crowder. Seven fixed points follow, at
    // the coordinate limit and at both zeros, for 8007 in all.
    const double box_l = scene.box_l;
    const double side = box_l / static_cast<double>(cells.cells_per_axis());
    const double rc = vesko::WCA_CUTOFF_FACTOR * scene.sigma;
    std::vector<Vector3> out;
    for (int i = 0; i < 3000; ++i)
        out.push_back({pcg.between(-3 * box_l, 4 * box_l), pcg.between(-3 * box_l, 4 * box_l),
                       pcg.between(-3 * box_l, 4 * box_l)});
    for (int i = 0; i < 2000; ++i) {
        auto face = [&]() {
            const double v = pcg.integer(-2 * static_cast<int>(cells.cells_per_axis()),
                                         3 * static_cast<int>(cells.cells_per_axis())) *
                             side;
            const int nudge = pcg.integer(-2, 2);
            // A nudge of -2 or -1 moves one ulp down, 1 moves one ulp up, 2 moves a larger 1e-9
            // box lengths up, and 0 keeps the exact face.
            return nudge == 0 ? v : (nudge == 2 ? v + 1e-9 * box_l : std::nextafter(v, nudge * kInf));
        };
        out.push_back({face(), pcg.uniform() < 0.5 ? face() : pcg.between(0, box_l), face()});
    }
    for (int i = 0; i < 3000; ++i) {
        // Just inside or just outside the cut-off of some crowder, through some image.
        const Vector3& c = scene.crowders[pcg.integer(0, static_cast<int>(scene.crowders.size()) - 1)];
        double ux = pcg.between(-1, 1), uy = pcg.between(-1, 1), uz = pcg.between(-1, 1);
        // Every third probe lies along +x, where one coordinate carries the whole offset.
        if (i % 3 == 0) uy = uz = 0.0, ux = 1.0;
        const double norm = std::sqrt(ux * ux + uy * uy + uz * uz);
        // Dividing by the norm makes the offset's length rc, give or take a relative 1e-12 either
        // side.
        const double r = rc * (1.0 + pcg.between(-1e-12, 1e-12)) / norm;
        out.push_back({c.x + ux * r + pcg.integer(-2, 2) * box_l, c.y + uy * r + pcg.integer(-2, 2) * box_l,
                       c.z + uz * r + pcg.integer(-2, 2) * box_l});
    }
    // These go up to exactly the limit, which locate still accepts.
    const double limit = CrowderCells::COORDINATE_LIMIT_BOXES * box_l;
    for (double far : {limit, -limit, std::nextafter(limit, 0.0), limit * 0.75 + 0.3, -limit * 0.999})
        out.push_back({far, 0.5 * box_l, far});
    out.push_back({0.0, 0.0, 0.0});
    out.push_back({-0.0, -0.0, -0.0});
    return out;
}

// Compared bitwise, so a force of -0.0 against 0.0 counts as a mismatch.
bool same_bits(const Vector3& a, const Vector3& b) {
    return check::bits(a.x) == check::bits(b.x) && check::bits(a.y) == check::bits(b.y) &&
           check::bits(a.z) == check::bits(b.z);
}

}  // namespace

TEST_CASE("the cell list is built where it can pay and be trusted, and only there") {
    Pcg pcg{7};
    const auto many = random_crowders(1000, 10.0, pcg);
    CHECK(CrowderCells::build(many, 10.0, 1.0).usable());
    CHECK(!CrowderCells::build(std::vector<Vector3>(many.begin(), many.begin() + 10), 10.0, 1.0).usable());
    for (double sigma : {0.0, -1.0, kNaN, kInf, 2.5, 4.5, 100.0})
        CHECK(!CrowderCells::build(many, 10.0, sigma).usable());
    for (double box_l : {0.0, -10.0, kNaN, kInf, 1e-310}) CHECK(!CrowderCells::build(many, box_l, 1.0).usable());
    auto far = many;
    // 2e8 lies far beyond the coordinate range the list serves.
    far[500].y = 2e7 * 10.0;
    CHECK(!CrowderCells::build(far, 10.0, 1.0).usable());
    far[500].y = kNaN;
    CHECK(!CrowderCells::build(far, 10.0, 1.0).usable());
}

TEST_CASE("the cells refuse tracers too far from the box or not finite") {
    Pcg pcg{8};
    const CrowderCells cells = CrowderCells::build(random_crowders(1000, 10.0, pcg), 10.0, 1.0);
    std::int64_t ix, iy, iz;
    const double limit = CrowderCells::COORDINATE_LIMIT_BOXES * 10.0;
    // The limit itself is accepted; the next double above it is not.
    CHECK(cells.locate({limit, -limit, 0.0}, ix, iy, iz));
    for (double bad : {std::nextafter(limit, kInf), -2 * limit, kNaN, kInf, -kInf})
        CHECK(!cells.locate({1.0, bad, 1.0}, ix, iy, iz));
}

TEST_CASE("cell list and plain scan give the same force to the bit") {
    Pcg pcg{99};
    for (const Scene& scene : scenes()) {
        const CrowderCells cells = CrowderCells::build(scene.crowders, scene.box_l, scene.sigma);
        CHECK(cells.usable());
        if (!cells.usable()) continue;
        const WcaCore core = WcaCore::make(scene.box_l, scene.sigma, 1.0);
        int answered = 0;
        int pushed = 0;
        int mismatches = 0;
        for (const Vector3& p : probes(scene, cells, pcg)) {
            const Vector3 plain = vesko::plain_scan_force(p.x, p.y, p.z, scene.crowders, core);
            Vector3 listed{};
            std::uint64_t pairs = 0;
            // A false return means the list declined, so the probe is skipped rather than
            // compared; pairs is not checked here.
            if (!vesko::cell_list_force(p.x, p.y, p.z, cells, core, listed, pairs)) continue;
            ++answered;
            if (plain.x != 0.0 || plain.y != 0.0 || plain.z != 0.0) ++pushed;
            if (!same_bits(plain, listed)) ++mismatches;
        }
        CHECK_EQ(mismatches, 0);
        CHECK(answered > 7000);  // only the positions beyond the trusted range fall back
        CHECK(pushed > 1000);    // and many of them feel crowders
        if (mismatches != 0) std::fprintf(stderr, "  scene: %s\n", scene.name);
    }
}

TEST_CASE("crowders piled beyond the hit buffer make the cells give up, not err") {
    // MAX_CELL_LIST_HITS + 10 crowders at one point, more than the hit buffer holds, plus 200
    // spread at random.
    std::vector<Vector3> piled(vesko::MAX_CELL_LIST_HITS + 10, Vector3{5.0, 5.0, 5.0});
    Pcg pcg{5};
    for (const Vector3& c : random_crowders(200, 10.0, pcg)) piled.push_back(c);
    const CrowderCells cells = CrowderCells::build(piled, 10.0, 1.0);
    CHECK(cells.usable());
    Vector3 listed{};
    std::uint64_t pairs = 0;
    const WcaCore core = WcaCore::make(10.0, 1.0, 1.0);
    // Next to the pile the hits overflow and the list declines; far from it, the same list still
    // answers.
    CHECK(!vesko::cell_list_force(5.5, 5.0, 5.0, cells, core, listed, pairs));
    CHECK(vesko::cell_list_force(0.5, 0.5, 0.5, cells, core, listed, pairs));
}

TEST_CASE("cell list and plain scan give the same replicas to the bit") {
    for (const Scene& scene : scenes()) {
        // A time step small enough that no tracer is kicked out of the box
        // range that the cells serve.
        const CrowdedParams params{.crowders = scene.crowders,
                                   .d0 = 1.0,
                                   .dt = 0.0002,
                                   .steps = 400,
                                   .box_l = scene.box_l,
                                   .sigma = scene.sigma,
                                   .eps = 1.0,
                                   .seed = 17};
        const CrowderCells cells = CrowderCells::build(params.crowders, params.box_l, params.sigma);
        int mismatches = 0;
        for (std::uint64_t i = 0; i < 24; ++i) {
            const double listed = vesko::crowded_replica(params, cells, i);
            // A default-built CrowderCells stands for the plain scan; both runs use the same
            // params and replica index.
            if (check::bits(listed) != check::bits(vesko::crowded_replica(params, CrowderCells{}, i))) ++mismatches;
            // Each value stays below box_l squared in these short runs.
            CHECK(listed < scene.box_l * scene.box_l);
        }
        CHECK_EQ(mismatches, 0);
        if (mismatches != 0) std::fprintf(stderr, "  scene: %s\n", scene.name);
    }
}

TEST_CASE("long runs that cross the box many times stay bit-identical") {
    Pcg pcg{2024};
    const double box_l = 8.0;
    // The crowders are given through other images and on the box faces, and 20000 steps carry the
    // tracer across the box many times.
    const CrowdedParams params{.crowders = shifted_out_of_box(random_crowders(300, box_l, pcg), box_l, pcg),
                               .d0 = 2.0,
                               .dt = 0.01,
                               .steps = 20000,
                               .box_l = box_l,
                               .sigma = 0.5,
                               .eps = 1.0,
                               .seed = 5};
    const CrowderCells cells = CrowderCells::build(params.crowders, box_l, params.sigma);
    CHECK(cells.usable());
    for (std::uint64_t i = 0; i < 4; ++i) {
        const double listed = vesko::crowded_replica(params, cells, i);
        CHECK_BITS(listed, vesko::crowded_replica(params, CrowderCells{}, i));
        CHECK(listed > 4 * box_l * box_l);  // it did travel
    }
}

TEST_CASE("the observable gives the same bits with either search") {
    const double box_l = std::cbrt(1000.0 * 0.5235987755982988 / 0.3);
    const auto lattice = vesko::cubic_lattice(box_l, 10);
    for (std::uint64_t seed : {0ULL, 77ULL}) {
        const double listed = vesko::crowded_diffusion_deff(1.0, 0.001, 300, 64, box_l, lattice, 1.0, 1.0, seed,
                                                            vesko::CrowderSearch::cell_list_when_useful);
        const double plain = vesko::crowded_diffusion_deff(1.0, 0.001, 300, 64, box_l, lattice, 1.0, 1.0, seed,
                                                           vesko::CrowderSearch::plain_scan);
        CHECK_BITS(listed, plain);
        // Leaving out the search argument gives the same bits as cell_list_when_useful.
        CHECK_BITS(vesko::crowded_diffusion_deff(1.0, 0.001, 300, 64, box_l, lattice, 1.0, 1.0, seed), listed);
    }
}

TEST_CASE("crowding slows diffusion: D_eff / d0 falls as the lattice fills the box") {
    // 5^3 spheres in a box of 10 (phi 0.008, 0.048 and 0.11), small enough to
    // leave open channels between the lattice cages.
    double previous = kInf;
    for (double sigma : {0.5, 0.9, 1.2}) {
        const double d_eff = vesko::crowded_diffusion_deff(1.0, 0.0005, 4000, 400, 10.0, vesko::cubic_lattice(10.0, 5),
                                                           sigma, 1.0, 11);
        CHECK(d_eff < previous);
        // Only the smallest and the largest sigma get absolute bounds.
        if (sigma == 0.5) CHECK(d_eff > 0.75 && d_eff < 1.1);
        if (sigma == 1.2) CHECK(d_eff < 0.7);
        previous = d_eff;
    }
}

CHECK_MAIN()
