// The split-step march on the host processor.
//
// Every row (one frequency) goes through one range step while it sits in
// the first-level cache: reorder into the FFT buffer, an N-point complex
// FFT, the premultiply with the diffraction factor, the postmultiply, the
// second FFT, then the inverse reorder with the refraction factor, back
// into the row. These are the passes of the GPU chain with the same tables
// and the same single-precision formulas; only the radix-2 stages are
// FFTW's instead of the card's, which changes rounding, not the result.
//
// Rows never depend on each other, so each thread owns a fixed block of
// rows and marches it on its own. A row is computed by the same code with
// the same plans whatever the partition, so every thread count gives the
// same bits.
#include "cpu_engine.h"

#include <fftw3.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fft_tables.h"
#include "grid.h"
#include "results.h"
#include "settings.h"

unsigned available_cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0)
            return unsigned(count);
    }
    unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? hw : 1;
}

std::string fftw_build_tag()
{
    return fftwf_version;
}

std::string fftw_version_number()
{
    // fftwf_version reads "fftw-3.3.10-sse2-avx": the number is the part
    // after the first dash up to the next one.
    std::string tag = fftwf_version;
    std::string::size_type start = tag.find('-');
    if (start == std::string::npos)
        return tag;
    std::string::size_type end = tag.find('-', start + 1);
    return tag.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

namespace {

// The index of a stored table coordinate m/N (a texel's left edge, exact in
// single precision since N is a power of two).
unsigned texel_of(float coord, unsigned n)
{
    return unsigned(std::lround(double(coord) * n)) % n;
}

template <typename T>
T* fftw_buffer(size_t count)
{
    void* p = fftwf_malloc(sizeof(T) * (count > 0 ? count : 1));
    if (p == nullptr) {
        std::fprintf(stderr,
                     "marlin: out of memory for the CPU engine's field (%zu bytes); lower -n or -z\n",
                     sizeof(T) * count);
        std::exit(1);
    }
    std::memset(p, 0, sizeof(T) * count);
    return static_cast<T*>(p);
}

inline cpu_complex operator*(float s, cpu_complex x) { return {s * x.re, s * x.im}; }
inline cpu_complex operator+(cpu_complex x, cpu_complex y) { return {x.re + y.re, x.im + y.im}; }
inline cpu_complex operator-(cpu_complex x, cpu_complex y) { return {x.re - y.re, x.im - y.im}; }
inline cpu_complex times_i(cpu_complex x) { return {-x.im, x.re}; }
// (e.re + i e.im) x, written as e.re x + e.im (i x) the way the programs do.
inline cpu_complex rotate(cpu_complex e, cpu_complex x)
{
    return e.re * x + e.im * times_i(x);
}

// Two complex samples in one SIMD register: (re0, im0, re1, im1).
typedef float v4 __attribute__((vector_size(16)));
typedef int v4i __attribute__((vector_size(16)));

inline v4 load2(const cpu_complex* p)
{
    v4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store2(cpu_complex* p, v4 v) { std::memcpy(p, &v, sizeof v); }
// Lanes of the two registers (0-3 the first, 4-7 the second).
inline v4 pick(v4 x, v4 y, int l0, int l1, int l2, int l3)
{
    return __builtin_shuffle(x, y, v4i{l0, l1, l2, l3});
}
inline v4 swap_samples(v4 x) { return __builtin_shuffle(x, v4i{2, 3, 0, 1}); }
inline v4 swap_parts(v4 x) { return __builtin_shuffle(x, v4i{1, 0, 3, 2}); }
inline v4 real_parts(v4 x) { return __builtin_shuffle(x, v4i{0, 0, 2, 2}); }
inline v4 imaginary_parts(v4 x) { return __builtin_shuffle(x, v4i{1, 1, 3, 3}); }
inline v4 negate(v4 x) { return x * v4{-1.0f, -1.0f, -1.0f, -1.0f}; }
inline v4 lower_negated(v4 x) { return x * v4{1.0f, 1.0f, -1.0f, -1.0f}; }
// i x: (-im, re), the scalar times_i.
inline v4 times_i(v4 x) { return swap_parts(x) * v4{-1.0f, 1.0f, -1.0f, 1.0f}; }
// e x as {x.re e.re - x.im e.im, x.re e.im + x.im e.re}: the same two
// products per part as the scalar formulas (a - b is a + (-b) exactly,
// and the sum of two products does not depend on their order).
inline v4 complex_product(v4 e, v4 x)
{
    return x * real_parts(e) + swap_parts(x) * (imaginary_parts(e) * v4{-1.0f, 1.0f, -1.0f, 1.0f});
}

// The diffraction program's product with its factor c + i s.
inline cpu_complex diffract(cpu_complex e, cpu_complex x)
{
    return {x.re * e.re - x.im * e.im, x.re * e.im + x.im * e.re};
}

} // namespace

// The rows of one thread, its two FFT buffers and the per-step refraction
// inputs that do not depend on frequency.
// Each on cache lines of its own: the threads write their chunks' fields
// every step.
struct alignas(64) CpuMarch::Chunk {
    unsigned first_row = 0, last_row = 0; // [first_row, last_row)
    cpu_complex* a = nullptr;
    cpu_complex* b = nullptr;
    // The refraction profile of the current step, sample by sample, and
    // the samples where it changed since the previous step.
    std::vector<unsigned char> water;
    std::vector<float> n2, density;
    std::vector<unsigned> changed;
    unsigned changed_count = 0;
    bool first_profile = true;
    ~Chunk()
    {
        fftwf_free(a);
        fftwf_free(b);
    }
};

CpuMarch::CpuMarch(unsigned threads, bool keep_receiver_samples)
    : n(z_steps), freqs(num_freqs), keep_receiver(keep_receiver_samples)
{
    receiver_row = unsigned(receiver_sample(zr, z_nudge, delta_z));

    rows = fftw_buffer<cpu_complex>(size_t(freqs) * n);
    for (unsigned f = 0; f < freqs; ++f) {
        const float* src = start_field.data() + size_t(f / 2) * n * 4 + (f % 2) * 2;
        for (unsigned i = 0; i < n; ++i)
            rows[size_t(f) * n + i] = {src[4 * i], src[4 * i + 1]};
    }

    // The GPU tables, turned from coordinates into indices.
    std::vector<float> t = shuffle_table(n);
    shuffle_src.resize(n);
    shuffle_sign.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        shuffle_src[i] = texel_of(t[4 * i], n);
        shuffle_sign[i] = t[4 * i + 1];
    }
    t = unshuffle_table(n);
    unshuffle_src.resize(n);
    unshuffle_sign.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        unshuffle_src[i] = texel_of(t[4 * i], n);
        unshuffle_sign[i] = t[4 * i + 1];
    }
    // Premultiply: the quarter-wave phase is read at the second bin of the
    // pair, the postmultiply's at the destination texel itself.
    std::vector<float> pair = unravel_table(n), e = exp_table(n, false);
    pre_a.resize(n), pre_b.resize(n), pre_wa.resize(n), pre_wb.resize(n), pre_e.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        pre_a[i] = texel_of(pair[4 * i], n);
        pre_b[i] = texel_of(pair[4 * i + 1], n);
        pre_wa[i] = {pair[4 * i + 2], pair[4 * i + 2]};
        pre_wb[i] = {pair[4 * i + 3], pair[4 * i + 3]};
        pre_e[i] = {e[4 * pre_b[i]], e[4 * pre_b[i] + 1]};
    }
    pair = ravel_table(n);
    e = exp_table(n, true);
    post_a.resize(n), post_b.resize(n), post_wa.resize(n), post_wb.resize(n), post_e.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        post_a[i] = texel_of(pair[4 * i], n);
        post_b[i] = texel_of(pair[4 * i + 1], n);
        post_wa[i] = {pair[4 * i + 2], pair[4 * i + 2]};
        post_wb[i] = {pair[4 * i + 3], pair[4 * i + 3]};
        post_e[i] = {e[4 * i], e[4 * i + 1]};
    }

    // The tables of any N >= 4 have the regular index patterns; the check
    // keeps the two-texel loops honest should a table ever change.
    regular = n >= 4;
    for (unsigned i = 0; i < n && regular; ++i) {
        const bool even = i < n / 2;
        regular = shuffle_src[i] == (even ? 2 * i : 2 * n - 1 - 2 * i) &&
                  shuffle_sign[i] == (even ? 1.0f : -1.0f) &&
                  unshuffle_src[i] == (i % 2 == 0 ? i / 2 : n - 1 - i / 2) &&
                  unshuffle_sign[i] == (i % 2 == 0 ? 1.0f : -1.0f) &&
                  (i + 2 >= n || (pre_a[i] == i + 1 && pre_b[i] == n - 1 - i)) &&
                  (i == 0 || i + 1 == n || (post_a[i] == i - 1 && post_b[i] == n - 1 - i));
    }

    build_diffraction_factor();
    build_refraction_constants();
    refraction_factor.assign(size_t(freqs) * n, {0.0f, 0.0f});

    columns.assign(size_t(range_steps) * n * 4, 0.0f);
    result_image.assign(size_t(range_steps) * n * 4, 0.0f);
    if (keep_receiver)
        receiver_samples.assign(size_t(range_steps) * freqs * 2, 0.0f);

    unsigned count = threads == 0 ? available_cores() : threads;
    count = std::max(1u, std::min(count, freqs));
    for (unsigned c = 0; c < count; ++c) {
        Chunk* chunk = new Chunk;
        chunk->first_row = unsigned(size_t(c) * freqs / count);
        chunk->last_row = unsigned(size_t(c + 1) * freqs / count);
        chunk->a = fftw_buffer<cpu_complex>(n);
        chunk->b = fftw_buffer<cpu_complex>(n);
        chunk->water.assign(n, 0);
        chunk->n2.assign(n, 0.0f);
        chunk->density.assign(n, 0.0f);
        chunk->changed.assign(n, 0);
        chunks.push_back(chunk);
    }

    // FFTW_ESTIMATE: the plan then depends on the size and the machine
    // alone. FFTW_MEASURE times candidates and may pick another algorithm
    // in another run, which would change the last bits of the results from
    // run to run; for these small power-of-two sizes the estimated plan is
    // as fast (see bench/). Every thread runs the same two plans on its own
    // buffers, all from fftwf_malloc and so equally aligned.
    Chunk& c0 = *chunks[0];
    auto* a = reinterpret_cast<fftwf_complex*>(c0.a);
    auto* b = reinterpret_cast<fftwf_complex*>(c0.b);
    plan_forward = fftwf_plan_dft_1d(int(n), a, b, FFTW_BACKWARD, FFTW_ESTIMATE);
    plan_inverse = fftwf_plan_dft_1d(int(n), b, a, FFTW_FORWARD, FFTW_ESTIMATE);
    if (plan_forward == nullptr || plan_inverse == nullptr) {
        std::fprintf(stderr, "marlin: FFTW could not plan a %u-point transform; use --engine=gpu\n", n);
        std::exit(1);
    }

    for (unsigned c = 1; c < count; ++c)
        pool.emplace_back(&CpuMarch::worker, this, c);
}

CpuMarch::~CpuMarch()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        quitting = true;
    }
    go.notify_all();
    for (std::thread& t : pool)
        t.join();
    for (Chunk* c : chunks)
        delete c;
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_forward));
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_inverse));
    fftwf_free(rows);
}

void CpuMarch::step(unsigned frameno)
{
    dispatch(frameno, frameno + 1, nullptr);
}

void CpuMarch::run(unsigned first, void (*after_step)(unsigned))
{
    if (first < range_steps)
        dispatch(first, range_steps, after_step);
}

void CpuMarch::dispatch(unsigned first, unsigned last, void (*after_step)(unsigned))
{
    if (!pool.empty()) {
        std::lock_guard<std::mutex> lock(mutex);
        job_first = first;
        job_last = last;
        pending = unsigned(pool.size());
        ++generation;
    }
    go.notify_all();
    march_rows(*chunks[0], first, last, after_step);
    if (!pool.empty()) {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [this] { return pending == 0; });
    }
}

void CpuMarch::worker(unsigned index)
{
    unsigned seen = 0;
    for (;;) {
        unsigned first, last;
        {
            std::unique_lock<std::mutex> lock(mutex);
            go.wait(lock, [&] { return quitting || generation != seen; });
            if (quitting)
                return;
            seen = generation;
            first = job_first;
            last = job_last;
        }
        march_rows(*chunks[index], first, last, nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (--pending == 0)
                done.notify_one();
        }
    }
}

void CpuMarch::march_rows(Chunk& c, unsigned first, unsigned last, void (*after_step)(unsigned))
{
    for (unsigned frameno = first; frameno < last; ++frameno) {
        refraction_profile(c, frameno);
        for (unsigned f = c.first_row; f < c.last_row; ++f) {
            step_row(c, f, frameno);
            store_row(f, frameno);
        }
        if (after_step)
            after_step(frameno + 1);
    }
}

void CpuMarch::step_row(Chunk& c, unsigned f, unsigned)
{
    cpu_complex* x = rows + size_t(f) * n;
    cpu_complex* a = c.a;
    cpu_complex* b = c.b;
    const cpu_complex* d = diffraction_factor.data() + size_t(f) * n;

    // Forward chain: reorder with alternating sign, FFT, premultiply (with
    // the diffraction factor). Inverse chain: postmultiply, FFT, inverse
    // reorder (with the refraction factor, in refract).
    if (regular) {
        shuffle_regular(x, a);
        fftwf_execute_dft(static_cast<fftwf_plan>(plan_forward), reinterpret_cast<fftwf_complex*>(a),
                          reinterpret_cast<fftwf_complex*>(b));
        premultiply_regular(b, d, a);
        postmultiply_regular(a, b);
    } else {
        for (unsigned t = 0; t < n; ++t)
            a[t] = shuffle_sign[t] * x[shuffle_src[t]];
        fftwf_execute_dft(static_cast<fftwf_plan>(plan_forward), reinterpret_cast<fftwf_complex*>(a),
                          reinterpret_cast<fftwf_complex*>(b));
        for (unsigned t = 0; t < n; ++t)
            a[t] = premultiply_texel(b, d, t);
        for (unsigned t = 0; t < n; ++t)
            b[t] = postmultiply_texel(a, t);
    }
    fftwf_execute_dft(static_cast<fftwf_plan>(plan_inverse), reinterpret_cast<fftwf_complex*>(b),
                      reinterpret_cast<fftwf_complex*>(a));
    refract(c, f, a, x);
}

// Premultiply texel t, b*conj(E)*A + a*E*B written as Re E (p + q) +
// Im E i (q - p) the way the program does, times the diffraction factor.
cpu_complex CpuMarch::premultiply_texel(const cpu_complex* bins, const cpu_complex* d, unsigned t) const
{
    const cpu_complex p = pre_wa[t].re * bins[pre_a[t]];
    const cpu_complex q = pre_wb[t].re * bins[pre_b[t]];
    const cpu_complex s = p + q, m = q - p;
    return diffract(d[t], pre_e[t].re * s + pre_e[t].im * times_i(m));
}

// Postmultiply texel t: E (i*b*A - a*B).
cpu_complex CpuMarch::postmultiply_texel(const cpu_complex* coefficients, unsigned t) const
{
    const cpu_complex p = post_wa[t].re * coefficients[post_a[t]];
    const cpu_complex q = post_wb[t].re * coefficients[post_b[t]];
    return rotate(post_e[t], times_i(p) - q);
}

// The same loops two texels at a time, for the index patterns the tables
// hold: premultiply texel t pairs bins t+1 and N-1-t, postmultiply texel t
// coefficients t-1 and N-1-t, the reorder takes even samples forwards and
// odd ones backwards. Each lane does the scalar formula's operations in
// the same order, so the results are the same bits.
void CpuMarch::shuffle_regular(const cpu_complex* x, cpu_complex* out) const
{
    const unsigned half = n / 2;
    for (unsigned t = 0; t < half; t += 2)
        store2(out + t, pick(load2(x + 2 * t), load2(x + 2 * t + 2), 0, 1, 4, 5));
    for (unsigned k = 0; k < half; k += 2)
        store2(out + half + k,
               negate(pick(load2(x + n - 2 - 2 * k), load2(x + n - 4 - 2 * k), 2, 3, 6, 7)));
}

void CpuMarch::premultiply_regular(const cpu_complex* bins, const cpu_complex* d, cpu_complex* out) const
{
    for (unsigned t = 0; t + 2 < n; t += 2) {
        const v4 A = load2(bins + t + 1);
        const v4 B = swap_samples(load2(bins + n - 2 - t));
        const v4 p = load2(&pre_wa[t]) * A;
        const v4 q = load2(&pre_wb[t]) * B;
        const v4 s = p + q, m = q - p;
        const v4 e = load2(&pre_e[t]);
        store2(out + t, complex_product(load2(d + t), real_parts(e) * s + imaginary_parts(e) * times_i(m)));
    }
    out[n - 2] = premultiply_texel(bins, d, n - 2);
    out[n - 1] = premultiply_texel(bins, d, n - 1);
}

void CpuMarch::postmultiply_regular(const cpu_complex* coefficients, cpu_complex* out) const
{
    out[0] = postmultiply_texel(coefficients, 0);
    for (unsigned t = 1; t + 1 < n; t += 2) {
        const v4 A = load2(coefficients + t - 1);
        const v4 B = swap_samples(load2(coefficients + n - 2 - t));
        const v4 p = load2(&post_wa[t]) * A;
        const v4 q = load2(&post_wb[t]) * B;
        store2(out + t, complex_product(load2(&post_e[t]), times_i(p) - q));
    }
    out[n - 1] = postmultiply_texel(coefficients, n - 1);
}

// What the diffraction program computes for sample i of frequency f:
// c + i s = scalefac exp(i phase), phase = -kz^2 D reduced to [-pi, pi] with
// the program's float constant 2 pi; the product with the field follows in
// diffract. kz = (i + 0.5 + kz_nudge) delta_kz is the value the pass
// interpolates to the centre of texel i.
void CpuMarch::build_diffraction_factor()
{
    const float two_pi = 6.2831853f;
    scalefac = float(1.0 / double(n));
    diffraction_factor.resize(size_t(freqs) * n);
    for (unsigned f = 0; f < freqs; ++f) {
        const float dd = delta_r_div_double_k0[size_t(f / 2) * 4 + (f % 2) * 2];
        for (unsigned i = 0; i < n; ++i) {
            // Linear across the quad from the end values the host sends, as
            // the pass interpolates it.
            const float kz_left = float(kz_nudge * delta_kz), kz_right = float((double(n) + kz_nudge) * delta_kz);
            const float kz = kz_left + ((kz_right - kz_left) / float(n)) * (float(i) + 0.5f);
            float phase = -(kz * kz) * dd;
            phase -= two_pi * std::floor(phase / two_pi + 0.5f);
            diffraction_factor[size_t(f) * n + i] = {scalefac * std::cos(phase), scalefac * std::sin(phase)};
        }
    }
}

// The frequency-independent part of the refraction program at range step
// frameno, sample by sample, and the list of samples where it differs from
// the previous step's (all of them at the first step of a march). Away from
// the sea floor the smoothed density has saturated to exactly the water's
// or the sediment's value, so the list is the band around the floor.
void CpuMarch::refraction_profile(Chunk& c, unsigned frameno) const
{
    const float zb = depth[size_t(frameno) * 4];
    const float n_sediment = 1.0f + float(c0 / c_sediment - 1.0);
    const float rho_average = float((rho_water + rho_sediment) * 0.5);
    const float half_rho_difference = float((rho_sediment - rho_water) * 0.5);

    unsigned changed = 0;
    for (unsigned i = 0; i < n; ++i) {
        const float z = sample_z[i];
        const bool water = z < zb;
        const float n2 = water ? n2_water[i] : n_sediment * n_sediment;

        // Density smoothed across the sea floor over L = 2 dz. Where the
        // program's clamp holds u at +-15 its tanh is a constant.
        const float L = smoothing_length[i];
        const float u = std::min(std::max((z - zb) / L, -15.0f), 15.0f);
        const float t = u == 15.0f ? tanh_clamped[1] : u == -15.0f ? tanh_clamped[0]
                                                                    : 1.0f - 2.0f / (std::exp(2.0f * u) + 1.0f);
        const float rho = rho_average + half_rho_difference * t;
        const float d1 = half_rho_difference * (1.0f - t * t) / L / rho;
        const float d2 = -2.0f * t * half_rho_difference * (1.0f - t * t) / (L * L) / rho;
        const float density = d2 - 1.5f * d1 * d1;

        if (c.first_profile || water != bool(c.water[i]) || n2 != c.n2[i] || density != c.density[i])
            c.changed[changed++] = i;
        c.water[i] = water;
        c.n2[i] = n2;
        c.density[i] = density;
    }
    c.changed_count = changed;
    c.first_profile = false;
}

// The parts of the refraction program that do not change along the run:
// each sample's depth, the derivative of depth that sets the smoothing
// length, the water's refraction index and the sponge.
void CpuMarch::build_refraction_constants()
{
    const float end = float(max_depth);
    const float c0f = float(c0);
    const float sponge_start = float(sponge_layer_start);
    const float three_inv_sponge_len = float(3.0 / (max_depth - sponge_layer_start));
    const float alpha = float(alpha_sponge);
    sample_z.resize(n), smoothing_length.resize(n), n2_water.resize(n), sponge.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        // Sample i lies at (i + 1/2) dz: the texel centre (i + 0.5)/N times
        // the grid depth. dz is the program's dFdx of z, which this
        // renderer takes across the pair of fragments that i belongs to (a
        // coarse derivative).
        const float z = ((float(i) + 0.5f) / float(n)) * end;
        const unsigned left = i & ~1u;
        const float z_left = ((float(left) + 0.5f) / float(n)) * end;
        const float z_right = ((float(left + 1) + 0.5f) / float(n)) * end;
        sample_z[i] = z;
        smoothing_length[i] = 2.0f * std::fabs(z_right - z_left);
        const float nr = c0f / ssp[size_t(i) * 4];
        n2_water[i] = nr * nr;
        const float sw = (z - end) * three_inv_sponge_len;
        sponge[i] = z > sponge_start ? alpha * std::exp(-sw * sw) : 0.0f;
    }
    tanh_clamped[0] = 1.0f - 2.0f / (std::exp(2.0f * -15.0f) + 1.0f);
    tanh_clamped[1] = 1.0f - 2.0f / (std::exp(2.0f * 15.0f) + 1.0f);
}

// The refraction program's factor for frequency f at the samples whose
// profile changed, then the inverse reorder and the product, into the row.
void CpuMarch::refract(Chunk& c, unsigned f, const cpu_complex* in, cpu_complex* out)
{
    const float* s1 = support1.data() + size_t(f / 2) * 4 + (f % 2) * 2;
    const float* s2 = support2.data() + size_t(f / 2) * 4 + (f % 2) * 2;
    const float loss_water = s1[0], loss_sediment = s1[1];
    const float k0_half_dr = s2[0] * float(delta_r);
    const float half_inv_k0_sq = s2[1];
    cpu_complex* factor = refraction_factor.data() + size_t(f) * n;
    for (unsigned k = 0; k < c.changed_count; ++k) {
        const unsigned i = c.changed[k];
        const float n2 = c.n2[i];
        const float n2_eff = n2 + half_inv_k0_sq * c.density[i];
        const float loss = c.water[i] ? loss_water : loss_sediment;
        const float phase = k0_half_dr * (n2_eff - 1.0f);
        const float decay = std::exp(-k0_half_dr * (n2 * loss + sponge[i]));
        factor[i] = {decay * std::cos(phase), decay * std::sin(phase)};
    }
    if (regular) {
        // Sample 2j comes from position j, sample 2j+1 from N-1-j with a
        // minus sign.
        for (unsigned j = 0; j < n / 2; j += 2) {
            const v4 lo = load2(in + j), hi = load2(in + n - 2 - j);
            store2(out + 2 * j, complex_product(load2(factor + 2 * j), lower_negated(pick(lo, hi, 0, 1, 6, 7))));
            store2(out + 2 * j + 2,
                   complex_product(load2(factor + 2 * j + 2), lower_negated(pick(lo, hi, 2, 3, 4, 5))));
        }
        return;
    }
    for (unsigned i = 0; i < n; ++i) {
        const cpu_complex x = unshuffle_sign[i] * in[unshuffle_src[i]];
        const cpu_complex e = factor[i];
        out[i] = {x.re * e.re - x.im * e.im, x.re * e.im + x.im * e.re};
    }
}

const std::vector<float>& CpuMarch::result()
{
    const size_t width = range_steps;
    for (size_t x = 0; x < width; ++x) {
        const float* c = columns.data() + x * n * 4;
        for (size_t j = 0; j < n; ++j)
            std::memcpy(&result_image[(j * width + x) * 4], c + j * 4, 4 * sizeof(float));
    }
    return result_image;
}

void CpuMarch::store_row(unsigned f, unsigned frameno)
{
    const cpu_complex* x = rows + size_t(f) * n;
    if (f < 2) {
        // Depth sample i in texel z_steps-1-i, as store does.
        float* column = columns.data() + size_t(frameno) * n * 4 + f * 2;
        for (unsigned i = 0; i < n; ++i) {
            float* texel = column + size_t(n - 1 - i) * 4;
            texel[0] = x[i].re;
            texel[1] = x[i].im;
        }
    }
    if (keep_receiver) {
        float* s = receiver_samples.data() + (size_t(f / 2) * range_steps + frameno) * 4 + (f % 2) * 2;
        s[0] = x[receiver_row].re;
        s[1] = x[receiver_row].im;
    }
}

// ---- The CPU engine as a run of the program.

#include "environment.h"
#include "gl_entry_points.h"
#include "glwindow.h"
#include "shader.h"
#include "starting_field.h"
#include "textures.h"

namespace {

// The millisecond clock of main's loop, read at the same points.
unsigned time_get_time()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned>(ts.tv_sec * 1000u + ts.tv_nsec / 1000000);
}

unsigned march_start;

void progress_after_step(unsigned steps_done)
{
    if (steps_done < range_steps)
        report_progress(steps_done, range_steps, time_get_time() - march_start);
}

// The processor's name for the log's vendor field.
std::string cpu_model_name()
{
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    std::string name = "CPU";
    if (f == nullptr)
        return name;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "model name", 10) == 0) {
            const char* colon = std::strchr(line, ':');
            if (colon) {
                name = colon + 1;
                name.erase(0, name.find_first_not_of(" \t"));
                name.erase(name.find_last_not_of(" \t\r\n") + 1);
            }
            break;
        }
    }
    std::fclose(f);
    return name;
}

// Options that imitate a card's reduced precision or work around one
// card's limits describe GPU passes; the host march has neither.
void refuse_gpu_only_options()
{
    const char* option = precision_format == FORMAT_RGBA16F ? "--force-16-bit (-1)"
                         : truncate_bits != 0              ? "--truncate-bits (-t)"
                         : enable_r300_hack                ? "--r300-workaround (-3)"
                                                           : nullptr;
    if (option) {
        std::fprintf(stderr,
                     "marlin: %s changes the GPU passes, which --engine=cpu does not run; "
                     "drop the option or use --engine=gpu.\n",
                     option);
        std::exit(1);
    }
}

} // namespace

std::string cpu_renderer_name(unsigned threads)
{
    return "CPU (FFTW " + fftw_version_number() + ", " + std::to_string(threads) +
           (threads == 1 ? " thread)" : " threads)");
}

bool is_software_rasteriser(const char* renderer)
{
    if (renderer == nullptr)
        return false;
    for (const char* name : {"llvmpipe", "softpipe", "swrast"})
        if (std::strstr(renderer, name))
            return true;
    return false;
}

void note_software_rasteriser()
{
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (is_software_rasteriser(renderer))
        std::fprintf(stderr,
                     "marlin: OpenGL renders on a software rasteriser here (%s); --engine=cpu computes the "
                     "same march faster on this machine.\n",
                     renderer);
}

int run_cpu_engine()
{
    refuse_gpu_only_options();

    // The window, when there is one, only shows the stored columns: the
    // display program and result_tex are all the GL it needs, but the
    // whole program set is built so that shader files are checked as in a
    // GPU run.
    GLWindow* win = nullptr;
    if (!no_display) {
        try {
            win = new GLWindow("Underwater acoustics simulation", window_width, window_height, 32, false);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        load_opengl_extensions();
        create_shader_programs();
    }

    read_depth(depth_filename.c_str(), depth.data());
    read_ssp(ssp_filename.c_str(), ssp.data());
    check_ssp_covers_water();
    read_f0(f0_filename.c_str(), support1.data(), support2.data());
    if (use_greene)
        generate_greene(start_field.data(), f0.data());
    else
        generate_gaussian(start_field.data(), f0.data());

    CpuMarch march(threads, !tl_filename.empty());
    if (win) {
        // result_tex starts as the march's zero image.
        result_tex = make_texture_2d(range_steps, z_steps, precision_format, GL_RGBA,
                                     const_cast<float*>(march.result().data()));
        GL_CHECK();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
    }

    march_start = time_get_time();
    if (win) {
        unsigned frameno = 0;
        while (!win->is_done()) {
            march.step(frameno);
            // The stored column is contiguous, texel j in row j: one
            // column of result_tex.
            glBindTexture(GL_TEXTURE_2D, result_tex);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(frameno), 0, 1, GLsizei(z_steps), GL_RGBA, GL_FLOAT,
                            march.column(frameno));
            GL_CHECK();
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
            disp(result_tex, frameno);
            win->flip();
            if (++frameno == range_steps)
                break;
        }
    } else {
        march.run(0, progress_after_step);
    }
    const unsigned end = time_get_time();
    end_progress();
    const double elapsed = static_cast<unsigned>(end - march_start) * 0.001;
    std::printf("Simulation took %.3f seconds.\n", elapsed);

    write_log_line(elapsed, cpu_model_name().c_str(), cpu_renderer_name(march.threads()).c_str(),
                   fftw_build_tag().c_str());
    const std::vector<float>& image = march.result();
    const long zi = receiver_sample(zr, z_nudge, delta_z);
    const float* row = image.data() + size_t(z_steps - 1 - zi) * range_steps * 4;
    write_results(std::vector<float>(row, row + size_t(range_steps) * 4));
    write_newer_outputs(march.receiver(), grid_filename.empty() && image_filename.empty() ? TLGrid()
                                                                                           : tl_grid_of(image));
    delete win;
    return 0;
}
