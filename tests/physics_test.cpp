// The whole march through the real executable against independent
// double-precision references: the narrow-angle normal-mode field of a
// Pekeris waveguide (weak and strong bottoms, default and fine grids),
// free-space spreading, the absorbing sponge, and runs with 16-bit floats
// and truncated mantissas; and the float32 march against the same march in
// double precision on the host.
//
// The program's sample i lies at depth (i + 1/2)·dz (the sine transform's
// grid); its Gaussian starter is computed at i·dz, so the reference projects
// the samples as they lie, and the receiver row zi is compared at depth
// (zi + 1/2)·dz. Results line i holds the field at the range it is labelled
// with, i·dr (line 0 is the starting field, where the spreading factor is
// unbounded); every reference is evaluated at that label, as a user reads
// the file, so a field stored one step early or late fails them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "acoustic_reference.h"
#include "run_marlin.h"

namespace {

namespace ar = acoustic_reference;

struct Scenario {
    double f = 100.0;          // first frequency, Hz (the one reported)
    double c_sediment = 1550.0;
    double rho_sediment = 1200.0;
    double alpha_sediment = 0.2; // dB per wavelength
    double water_depth = 100.0;
    double zs = 25.0, zr = 75.0;
    double max_depth = 256.0;
    double sponge_start = 200.0;
    unsigned z_levels = 8;     // dz = max_depth / 2^z_levels
    unsigned range_levels = 9; // dr = max_range / 2^range_levels
    double max_range = 10240.0;
    std::vector<std::string> extra; // further options

    unsigned z_steps() const { return 1u << z_levels; }
    unsigned range_steps() const { return 1u << range_levels; }
    double dz() const { return max_depth / z_steps(); }
    double dr() const { return max_range / range_steps(); }
};

std::string numbers(unsigned n, double value)
{
    std::ostringstream s;
    s.precision(17);
    s << n << "\n";
    for (unsigned i = 0; i < n; ++i)
        s << value << "\n";
    return s.str();
}

// Runs the scenario (isovelocity water at 1500 m/s, reference speed 1500,
// no water loss) and returns its results file; fails the test when the run
// does not succeed.
ResultsFile run_scenario(const Scenario& sc)
{
    TempDir dir;
    dir.write("depth.txt", numbers(sc.range_steps(), sc.water_depth));
    dir.write("ssp.txt", numbers(sc.z_steps(), 1500.0));
    std::ostringstream f0;
    f0 << "2\n" << sc.f << "\n" << 2.0 * sc.f << "\n";
    dir.write("f0.txt", f0.str());
    auto num = [](double v) { std::ostringstream s; s.precision(17); s << v; return s.str(); };
    std::vector<std::string> args = {
        "--no-display", "-a", "0", "-c", "1500", "-C", num(sc.c_sediment), "-e", "1000",
        "-E", num(sc.rho_sediment), "-A", num(sc.alpha_sediment), "-Z", num(sc.max_depth),
        "-R", num(sc.max_range), "-z", std::to_string(sc.z_levels), "-r", std::to_string(sc.range_levels),
        "-s", num(sc.sponge_start), "-d", num(sc.zs), "-D", num(sc.zr), "-n", "2",
        "-i", dir.file("depth.txt"), "-j", dir.file("ssp.txt"), "-k", dir.file("f0.txt"),
        "-l", dir.file("results.txt"), "-m", dir.file("log.txt")};
    args.insert(args.end(), sc.extra.begin(), sc.extra.end());
    RunResult r = run_marlin(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ResultsFile rf = read_results(dir.file("results.txt"));
    EXPECT_EQ(rf.tl.size(), sc.range_steps());
    return rf;
}

// The receiver's TL of the exact narrow-angle mode field at the ranges of
// the results lines.
std::vector<double> pekeris_tl(const Scenario& sc)
{
    ar::Medium m;
    m.max_depth = sc.max_depth;
    m.z_steps = sc.z_steps();
    ar::Pekeris p;
    p.D = sc.water_depth;
    p.c1 = 1500.0;
    p.rho1 = 1000.0;
    p.c2 = sc.c_sediment;
    p.rho2 = sc.rho_sediment;
    p.delta_s = sc.alpha_sediment / 27.29;
    p.c0 = 1500.0;
    p.f = sc.f;
    p.find_modes();
    p.project(ar::gaussian_start(m, p.k0, sc.zs), sc.dz());
    const double z_rx = (ar::receiver_sample(sc.zr, 0.5, sc.dz()) + 0.5) * sc.dz();
    std::vector<double> tl(sc.range_steps());
    for (unsigned i = 0; i < tl.size(); ++i)
        tl[i] = ar::tl_of(p.field(i * sc.dr(), z_rx), i * sc.dr(), p.k0);
    return tl;
}

// The receiver's TL of the same march in double precision on the host (the
// operators of the refraction and diffraction programs), at the ranges of
// the results lines.
std::vector<double> host_march_tl(const Scenario& sc)
{
    ar::Medium m;
    m.c0 = 1500.0;
    m.c_sediment = sc.c_sediment;
    m.rho_water = 1000.0;
    m.rho_sediment = sc.rho_sediment;
    m.alpha_sponge = 0.01;
    m.sponge_layer_start = sc.sponge_start;
    m.max_depth = sc.max_depth;
    m.z_steps = sc.z_steps();
    m.delta_r = sc.dr();
    m.kz_nudge = 0.5;
    m.ssp.assign(sc.z_steps(), 1500.0);
    m.depth.assign(sc.range_steps(), sc.water_depth);
    const ar::Frequency q = ar::make_frequency(sc.f, m.c0, 0.0, sc.alpha_sediment);
    const unsigned zi = ar::receiver_sample(sc.zr, 0.5, sc.dz());
    const auto psi = ar::march_receiver(m, q, ar::gaussian_start(m, q.k0, sc.zs), zi, sc.range_steps());
    std::vector<double> tl(psi.size());
    for (unsigned i = 0; i < tl.size(); ++i)
        tl[i] = ar::tl_of(psi[i], i * sc.dr(), q.k0);
    return tl;
}

// Mean absolute difference over the lines with r0 <= range <= r1.
double mean_abs_difference(const ResultsFile& rf, const std::vector<double>& ref, double r0, double r1)
{
    double sum = 0.0;
    unsigned n = 0;
    for (size_t i = 0; i < rf.tl.size() && i < ref.size(); ++i) {
        if (rf.range[i] < r0 || rf.range[i] > r1)
            continue;
        sum += std::abs(rf.tl[i] - ref[i]);
        ++n;
    }
    EXPECT_GT(n, 0u);
    return n ? sum / n : 1e9;
}

Scenario weak(double f, unsigned z_levels, unsigned range_levels)
{
    Scenario sc;
    sc.f = f;
    sc.z_levels = z_levels;
    sc.range_levels = range_levels;
    return sc;
}

Scenario strong(double f, unsigned z_levels, unsigned range_levels)
{
    Scenario sc = weak(f, z_levels, range_levels);
    sc.c_sediment = 1700.0;
    sc.rho_sediment = 1500.0;
    sc.alpha_sediment = 0.5;
    return sc;
}

struct PekerisCase {
    const char* name;
    Scenario sc;
    double tolerance_db; // mean |TL - TL_ref| over 3 to 10 km
};

void PrintTo(const PekerisCase& c, std::ostream* os) { *os << c.name; }

double pekeris_error(const char* name, const Scenario& sc)
{
    ResultsFile rf = run_scenario(sc);
    const double err = mean_abs_difference(rf, pekeris_tl(sc), 3000.0, 10000.0);
    std::printf("%s: dz %g m, dr %g m, %g Hz: mean |TL error| over 3-10 km %.3f dB\n", name, sc.dz(), sc.dr(),
                sc.f, err);
    return err;
}

class Pekeris : public ::testing::TestWithParam<PekerisCase> {};

TEST_P(Pekeris, ReceiverTracksTheNormalModeReference)
{
    const PekerisCase& c = GetParam();
    const double err = pekeris_error(c.name, c.sc);
    RecordProperty("mean_abs_tl_error_db", std::to_string(err));
    EXPECT_LE(err, c.tolerance_db);
}

// Weak bottom 1550 m/s, 1200 kg/m^3, 0.2 dB/wavelength; strong bottom
// 1700 m/s, 1500 kg/m^3, 0.5 dB/wavelength; water 100 m deep, grid 256 m.
// Grids: default 1 m x 20 m (z 8, r 9 over 10240 m); fine 0.25 m x 2.5 m
// (z 10, r 12).
//
// The bounds are the accuracy the program promises (1.5 dB on the default
// grid and 0.5 dB on the fine one for the weak bottom, 1.5 dB on the fine
// grid for the strong one). What the march misses is discretisation, fixed
// by the grid and the operators, not rounding: the float32 march and the
// double-precision host march give the same figures to 0.002 dB (see
// FloatMarch below), so a driver with other float32 rounding moves them by
// that much. The measured errors (0.24, 0.51, 1.18, 0.16, 0.21, 0.63 and
// 1.17 dB in table order) leave at least 0.29 dB, 150 times that, to every
// bound; a fault in an operator costs whole decibels.
INSTANTIATE_TEST_SUITE_P(
    Bottoms, Pekeris,
    ::testing::Values(PekerisCase{"weak_50Hz_default_grid", weak(50, 8, 9), 1.5},
                      PekerisCase{"weak_100Hz_default_grid", weak(100, 8, 9), 1.5},
                      PekerisCase{"weak_200Hz_default_grid", weak(200, 8, 9), 1.5},
                      PekerisCase{"weak_100Hz_fine_grid", weak(100, 10, 12), 0.5},
                      PekerisCase{"weak_200Hz_fine_grid", weak(200, 10, 12), 0.5},
                      PekerisCase{"strong_50Hz_fine_grid", strong(50, 10, 12), 1.5},
                      PekerisCase{"strong_200Hz_fine_grid", strong(200, 10, 12), 1.5}),
    [](const ::testing::TestParamInfo<PekerisCase>& info) { return std::string(info.param.name); });

// The density treatment dominates the strong bottom's error, and its
// smoothing length follows the range step: at 100 Hz the error must fall as
// the grid is refined, from the default 1 m x 20 m (3.9 dB) through
// 0.25 m x 5 m (1.6 dB) to 0.25 m x 2.5 m (1.3 dB), and end within the
// promised 1.5 dB. Each step of the refinement gains 0.3 dB or more,
// hundreds of times what float32 rounding can move it.
TEST(PekerisStrongBottom, ErrorFallsAsTheGridIsRefined)
{
    const double coarse = pekeris_error("strong_100Hz_default_grid", strong(100, 8, 9));
    const double fine = pekeris_error("strong_100Hz_0.25x5_grid", strong(100, 10, 11));
    const double finest = pekeris_error("strong_100Hz_0.25x2.5_grid", strong(100, 10, 12));
    RecordProperty("default_grid_db", std::to_string(coarse));
    RecordProperty("fine_grid_db", std::to_string(fine));
    RecordProperty("finest_grid_db", std::to_string(finest));
    EXPECT_LT(fine, coarse);
    EXPECT_LT(finest, fine);
    EXPECT_LE(finest, 1.5);
}

// The float32 march through the executable against the same march in double
// precision on the host, over the whole run: a step's float32 error is a few
// hundred units of 2^-24 of the row's rms, mostly from the diffraction phase
// at the highest wavenumbers, which hold little of the field; random from
// step to step, 512 of them leave the field within about 1e-3 of the host's,
// 0.01 dB. The bound of 0.02 dB on the mean over 3-10 km (measured 0.0001 dB
// on both bottoms) holds on any driver with float32 arithmetic and fails at
// once on a field stored one step early or late (0.35 and 0.58 dB), a wrong
// receiver row or a wrong reference level.
struct FloatMarchCase {
    const char* name;
    Scenario sc;
};

void PrintTo(const FloatMarchCase& c, std::ostream* os) { *os << c.name; }

class FloatMarch : public ::testing::TestWithParam<FloatMarchCase> {};

TEST_P(FloatMarch, MatchesTheDoublePrecisionHostMarch)
{
    const Scenario& sc = GetParam().sc;
    ResultsFile rf = run_scenario(sc);
    const double diff = mean_abs_difference(rf, host_march_tl(sc), 3000.0, 10000.0);
    std::printf("%s: mean |TL(float32 march) - TL(double host march)| over 3-10 km %.5f dB\n", GetParam().name,
                diff);
    RecordProperty("mean_abs_difference_db", std::to_string(diff));
    EXPECT_LE(diff, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Bottoms, FloatMarch,
                         ::testing::Values(FloatMarchCase{"weak_100Hz_default_grid", weak(100, 8, 9)},
                                           FloatMarchCase{"strong_200Hz_default_grid", strong(200, 8, 9)}),
                         [](const ::testing::TestParamInfo<FloatMarchCase>& info) {
                             return std::string(info.param.name);
                         });

// Deep isovelocity water with the sea floor below the grid and the source in
// the middle of it: from four wavelengths out to where the surface image
// first matters (the Gaussian starter's weight exp(-(2 zs/r)^2/2) of the
// image's direction reaches 2 %, at r = 2 zs / 2.8) TL is the spherical
// spreading 20 log10 r.
TEST(FreeSpace, TransmissionLossIsSphericalSpreading)
{
    Scenario sc;
    sc.f = 100.0;
    sc.water_depth = 100000.0;
    sc.max_depth = 1024.0;
    sc.sponge_start = 768.0;
    sc.z_levels = 10;
    sc.zs = sc.zr = 512.0;
    sc.max_range = 512.0;
    sc.range_levels = 10;
    ResultsFile rf = run_scenario(sc);
    const double wavelength = 1500.0 / sc.f;
    const double r_end = 2.0 * sc.zs / 2.8;
    unsigned n = 0;
    double worst = 0.0;
    for (size_t i = 0; i < rf.tl.size(); ++i) {
        const double r = rf.range[i];
        if (r < 4.0 * wavelength || r > r_end)
            continue;
        worst = std::max(worst, std::abs(rf.tl[i] - 20.0 * std::log10(r)));
        ++n;
    }
    std::printf("free space: %u ranges from %g m to %g m, worst |TL - 20 log10 r| %.3f dB\n", n,
                4.0 * wavelength, r_end, worst);
    ASSERT_GT(n, 100u);
    EXPECT_LE(worst, 0.5);
}

// Moving the grid bottom (and the sponge with it) twice as deep at the same
// depth step must leave the receiver's TL unchanged: whatever reached the
// bottom of the shallower grid was absorbed, not reflected back.
struct SpongeCase {
    const char* name;
    Scenario sc;
};

void PrintTo(const SpongeCase& c, std::ostream* os) { *os << c.name; }

class Sponge : public ::testing::TestWithParam<SpongeCase> {};

TEST_P(Sponge, DoublingTheGridDepthLeavesTheReceiverUnchanged)
{
    Scenario shallow = GetParam().sc;
    Scenario deep = shallow;
    deep.max_depth *= 2.0;
    deep.sponge_start *= 2.0;
    deep.z_levels += 1;
    ResultsFile a = run_scenario(shallow), b = run_scenario(deep);
    ASSERT_EQ(a.tl.size(), b.tl.size());
    double sum = 0.0;
    unsigned n = 0;
    for (size_t i = 1; i < a.tl.size(); ++i) {
        if (a.tl[i] > 90.0 && b.tl[i] > 90.0)
            continue;
        sum += std::abs(a.tl[i] - b.tl[i]);
        ++n;
    }
    ASSERT_GT(n, a.tl.size() / 2);
    std::printf("%s: mean |TL(256 m grid) - TL(512 m grid)| %.3f dB\n", GetParam().name, sum / n);
    EXPECT_LE(sum / n, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Bottoms, Sponge,
                         ::testing::Values(SpongeCase{"weak_100Hz", weak(100, 8, 9)},
                                           SpongeCase{"strong_50Hz", strong(50, 8, 9)},
                                           SpongeCase{"strong_200Hz", strong(200, 8, 9)}),
                         [](const ::testing::TestParamInfo<SpongeCase>& info) {
                             return std::string(info.param.name);
                         });

// Reduced precision: 16-bit floats for every texture, or 12 significant
// bits kept after every pass. The march must reach the end and give finite
// TL wherever the float32 run does; how far it lies from float32 is
// reported.
struct PrecisionCase {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const PrecisionCase& c, std::ostream* os) { *os << c.name; }

class ReducedPrecision : public ::testing::TestWithParam<PrecisionCase> {};

TEST_P(ReducedPrecision, MarchesToTheEndWithFiniteLoss)
{
    Scenario sc = weak(100, 8, 9);
    ResultsFile full = run_scenario(sc);
    sc.extra = GetParam().options;
    ResultsFile reduced = run_scenario(sc);
    ASSERT_EQ(full.tl.size(), reduced.tl.size());
    double sum = 0.0;
    unsigned n = 0;
    for (size_t i = 0; i < full.tl.size(); ++i) {
        if (!std::isfinite(full.tl[i]))
            continue;
        EXPECT_TRUE(std::isfinite(reduced.tl[i])) << "range " << full.range[i] << ": " << reduced.lines[i];
        if (full.range[i] >= 3000.0 && full.range[i] <= 10000.0 && std::isfinite(reduced.tl[i])) {
            sum += std::abs(reduced.tl[i] - full.tl[i]);
            ++n;
        }
    }
    ASSERT_GT(n, 0u);
    RecordProperty("mean_abs_difference_db", std::to_string(sum / n));
    std::printf("%s: mean |TL - TL(float32)| over 3-10 km %.3f dB\n", GetParam().name, sum / n);
}

INSTANTIATE_TEST_SUITE_P(Options, ReducedPrecision,
                         ::testing::Values(PrecisionCase{"force_16_bit", {"-1"}},
                                           PrecisionCase{"truncate_12_bits", {"--truncate-bits", "12"}}),
                         [](const ::testing::TestParamInfo<PrecisionCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
