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

// The diffraction pass's "scalefac" x exp(-i kz^2 D) x, with the phase
// factor already in the table.
inline cpu_complex diffract(float scalefac, cpu_complex e, cpu_complex x)
{
    return scalefac * cpu_complex{e.re * x.re - e.im * x.im, e.re * x.im + e.im * x.re};
}

// Channels of the per-step refraction profile of one depth sample.
enum { profile_n2m1, profile_n2, profile_sediment, profile_density, profile_sponge, profile_channels };

} // namespace

// The rows of one thread, its two FFT buffers and the per-step refraction
// inputs that do not depend on frequency.
struct CpuMarch::Chunk {
    unsigned first_row = 0, last_row = 0; // [first_row, last_row)
    cpu_complex* a = nullptr;
    cpu_complex* b = nullptr;
    std::vector<float> profile;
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
        pre_wa[i] = pair[4 * i + 2];
        pre_wb[i] = pair[4 * i + 3];
        pre_e[i] = {e[4 * pre_b[i]], e[4 * pre_b[i] + 1]};
    }
    pair = ravel_table(n);
    e = exp_table(n, true);
    post_a.resize(n), post_b.resize(n), post_wa.resize(n), post_wb.resize(n), post_e.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        post_a[i] = texel_of(pair[4 * i], n);
        post_b[i] = texel_of(pair[4 * i + 1], n);
        post_wa[i] = pair[4 * i + 2];
        post_wb[i] = pair[4 * i + 3];
        post_e[i] = {e[4 * i], e[4 * i + 1]};
    }

    build_diffraction_factor();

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
        chunk->profile.assign(size_t(n) * profile_channels, 0.0f);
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

    // Forward chain: reorder with alternating sign, FFT, premultiply.
    for (unsigned t = 0; t < n; ++t)
        a[t] = shuffle_sign[t] * x[shuffle_src[t]];
    fftwf_execute_dft(static_cast<fftwf_plan>(plan_forward), reinterpret_cast<fftwf_complex*>(a),
                      reinterpret_cast<fftwf_complex*>(b));

    // Premultiply (b*conj(E)*A + a*E*B as Re E (p + q) + Im E i (q - p)),
    // then the diffraction factor.
    const cpu_complex* d = diffraction_factor.data() + size_t(f) * n;
    for (unsigned t = 0; t < n; ++t) {
        cpu_complex p = pre_wa[t] * b[pre_a[t]];
        cpu_complex q = pre_wb[t] * b[pre_b[t]];
        cpu_complex s = p + q, m = q - p;
        cpu_complex coefficient = pre_e[t].re * s + pre_e[t].im * times_i(m);
        a[t] = diffract(scalefac, d[t], coefficient);
    }

    // Inverse chain: postmultiply E (i*b*A - a*B), FFT, inverse reorder.
    for (unsigned t = 0; t < n; ++t) {
        cpu_complex p = post_wa[t] * a[post_a[t]];
        cpu_complex q = post_wb[t] * a[post_b[t]];
        b[t] = rotate(post_e[t], times_i(p) - q);
    }
    fftwf_execute_dft(static_cast<fftwf_plan>(plan_inverse), reinterpret_cast<fftwf_complex*>(b),
                      reinterpret_cast<fftwf_complex*>(a));

    refract(c, f, a, x);
}

// kz of sample i as the pass interpolates it, (i + 0.5 + kz_nudge) delta_kz,
// and D = delta_r/(2 k0) of each frequency from its table channel.
void CpuMarch::build_diffraction_factor()
{
    scalefac = float(1.0 / double(n));
    diffraction_factor.resize(size_t(freqs) * n);
    for (unsigned f = 0; f < freqs; ++f) {
        const float dd = delta_r_div_double_k0[size_t(f / 2) * 4 + (f % 2) * 2];
        for (unsigned i = 0; i < n; ++i) {
            const float kz = float((i + 0.5 + kz_nudge) * delta_kz);
            const float phase = kz * kz * dd;
            diffraction_factor[size_t(f) * n + i] = {float(std::cos(double(phase))), -float(std::sin(double(phase)))};
        }
    }
}

void CpuMarch::refraction_profile(Chunk& c, unsigned frameno) const
{
    const float floor_depth = depth[size_t(frameno) * 4];
    const float c0f = float(c0);
    for (unsigned i = 0; i < n; ++i) {
        float* p = c.profile.data() + size_t(i) * profile_channels;
        const float z = float(z_nudge + (i + 0.5) * delta_z);
        const bool sediment = z > floor_depth;
        const float nr = sediment ? c0f / float(c_sediment) : c0f / ssp[size_t(i) * 4];
        p[profile_n2] = nr * nr;
        p[profile_n2m1] = nr * nr - 1.0f;
        p[profile_sediment] = sediment ? 1.0f : 0.0f;
        p[profile_density] = 0.0f;
        float s = 0.0f;
        if (z > float(sponge_layer_start)) {
            float u = (z - float(max_depth)) * float(3.0 / (max_depth - sponge_layer_start));
            s = float(alpha_sponge) * std::exp(-u * u);
        }
        p[profile_sponge] = s;
    }
}

void CpuMarch::refract(const Chunk& c, unsigned f, const cpu_complex* in, cpu_complex* out) const
{
    const float* s1 = support1.data() + size_t(f / 2) * 4 + (f % 2) * 2;
    const float* s2 = support2.data() + size_t(f / 2) * 4 + (f % 2) * 2;
    const float loss_water = s1[0], loss_sediment = s1[1];
    const float k0_half = s2[0], half_inv_k0_sq = s2[1];
    const float dr = float(delta_r);
    for (unsigned i = 0; i < n; ++i) {
        const float* p = c.profile.data() + size_t(i) * profile_channels;
        const cpu_complex x = unshuffle_sign[i] * in[unshuffle_src[i]];
        const float loss = p[profile_sediment] != 0.0f ? loss_sediment : loss_water;
        const float phase = k0_half * dr * (p[profile_n2m1] + half_inv_k0_sq * p[profile_density]);
        const float decay = k0_half * dr * p[profile_n2] * loss + p[profile_sponge];
        const float amplitude = std::exp(-decay);
        const cpu_complex e = {amplitude * std::cos(phase), amplitude * std::sin(phase)};
        out[i] = {e.re * x.re - e.im * x.im, e.re * x.im + e.im * x.re};
    }
}

void CpuMarch::store_row(unsigned f, unsigned frameno)
{
    const cpu_complex* x = rows + size_t(f) * n;
    if (f < 2) {
        // Column frameno, depth sample i in row z_steps-1-i, as store does.
        float* column = result_image.data() + size_t(frameno) * 4 + f * 2;
        const size_t row_stride = size_t(range_steps) * 4;
        for (unsigned i = 0; i < n; ++i) {
            float* texel = column + size_t(n - 1 - i) * row_stride;
            texel[0] = x[i].re;
            texel[1] = x[i].im;
        }
    }
    if (keep_receiver) {
        float* s = receiver_samples.data() + (size_t(frameno) * freqs + f) * 2;
        s[0] = x[receiver_row].re;
        s[1] = x[receiver_row].im;
    }
}
