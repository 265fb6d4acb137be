// The split-step march on the host processor: the same starting field, the
// same sine transform (an N-point complex FFT per row through FFTW, with the
// reorder, bin pairing and quarter-wave factors of the GPU tables) and the
// same diffraction and refraction factors as the passes, in single
// precision. Frequencies are independent rows, spread over threads.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Cores this process may run on (its CPU affinity), at least 1.
unsigned available_cores();

// The version of the linked FFTW ("3.3.10") and its build tag
// ("fftw-3.3.10-sse2-avx").
std::string fftw_version_number();
std::string fftw_build_tag();

// One complex sample in the arithmetic of the fragment programs.
struct cpu_complex {
    float re, im;
};

class CpuMarch {
public:
    // Builds the tables, the FFT plans and every buffer from the grid, the
    // settings and the filled host arrays (start_field, depth, ssp,
    // support1, support2, delta_r_div_double_k0); the field starts as
    // start_field. threads = 0 asks for one per core; at most one per
    // frequency is used. keep_receiver keeps the receiver sample of every
    // frequency at every range step.
    explicit CpuMarch(unsigned threads, bool keep_receiver = false);
    ~CpuMarch();
    CpuMarch(const CpuMarch&) = delete;
    CpuMarch& operator=(const CpuMarch&) = delete;

    // Threads that share the rows.
    unsigned threads() const { return unsigned(chunks.size()); }

    // Range step frameno of every frequency, then its column stored.
    void step(unsigned frameno);

    // Steps first .. range_steps-1. Every thread marches its own rows to
    // the end without waiting for the others; after_step (if given) is
    // called by the thread of the first rows after each of its steps, with
    // the number of steps done.
    void run(unsigned first = 0, void (*after_step)(unsigned steps_done) = nullptr);

    // Column x of result_tex as stored: z_steps RGBA texels, texel j =
    // depth sample z_steps-1-j; R, G = frequency 0, B, A = frequency 1.
    // Zero until step x has run.
    const float* column(unsigned x) const { return columns.data() + size_t(x) * n * 4; }

    // The host image of result_tex, range_steps x z_steps RGBA texels, row
    // major (row j, column x = texel j of column(x)): what a read-back of
    // result_tex gives. Laid out when called.
    const std::vector<float>& result();

    // With keep_receiver: the host image of receivers_tex, the field of
    // every frequency at the receiver after each step: num_freqs/2 rows
    // (pairs) of range_steps RGBA texels, texel x of row p = frequencies 2p
    // (R, G) and 2p+1 (B, A) after step x.
    const std::vector<float>& receiver() const { return receiver_samples; }

    // The current field of frequency f, z_steps samples in depth order.
    const cpu_complex* field(unsigned f) const { return rows + size_t(f) * n; }

private:
    struct Chunk; // the rows of one thread with its work buffers
    void march_rows(Chunk& c, unsigned first, unsigned last, void (*after_step)(unsigned));
    void step_row(Chunk& c, unsigned f, unsigned frameno);
    cpu_complex premultiply_texel(const cpu_complex* bins, const cpu_complex* d, unsigned t) const;
    cpu_complex postmultiply_texel(const cpu_complex* coefficients, unsigned t) const;
    void shuffle_regular(const cpu_complex* x, cpu_complex* out) const;
    void premultiply_regular(const cpu_complex* bins, const cpu_complex* d, cpu_complex* out) const;
    void postmultiply_regular(const cpu_complex* coefficients, cpu_complex* out) const;
    void build_diffraction_factor();
    void build_refraction_constants();
    void refraction_profile(Chunk& c, unsigned frameno) const;
    void refract(Chunk& c, unsigned f, const cpu_complex* in, cpu_complex* out);
    void store_row(unsigned f, unsigned frameno);
    void worker(unsigned index);
    void dispatch(unsigned first, unsigned last, void (*after_step)(unsigned));

    unsigned n = 0;        // z_steps
    unsigned freqs = 0;    // num_freqs
    unsigned receiver_row = 0;
    float scalefac = 0;    // 1/z_steps, the diffraction pass's uniform
    bool keep_receiver = false;
    bool regular = false;  // the tables have the patterns of the two-texel loops

    cpu_complex* rows = nullptr; // freqs rows of n samples

    // Sine transform tables, per texel of a row.
    std::vector<unsigned> shuffle_src;  std::vector<float> shuffle_sign;
    std::vector<unsigned> unshuffle_src; std::vector<float> unshuffle_sign;
    // Weights are held twice ({w, w}), once per part of the sample.
    std::vector<unsigned> pre_a, pre_b;  std::vector<cpu_complex> pre_wa, pre_wb;
    std::vector<cpu_complex> pre_e;
    std::vector<unsigned> post_a, post_b; std::vector<cpu_complex> post_wa, post_wb;
    std::vector<cpu_complex> post_e;
    // exp(-i kz^2 D) of every frequency and wavenumber sample.
    std::vector<cpu_complex> diffraction_factor;
    // The refraction factor of every frequency and depth sample at the
    // current step; only the samples whose profile changed are recomputed.
    std::vector<cpu_complex> refraction_factor;
    // Per depth sample: depth, smoothing length, the water's n^2, sponge.
    std::vector<float> sample_z, smoothing_length, n2_water, sponge;
    float tanh_clamped[2] = {-1.0f, 1.0f}; // the program's tanh at u = -15, +15
    // The stored columns one after the other (a column is contiguous, so a
    // step writes one short run instead of z_steps scattered texels).
    std::vector<float> columns;
    std::vector<float> result_image, receiver_samples;

    void* plan_forward = nullptr; // kernel exp(+2 pi i n k / N): the forward chain's stages
    void* plan_inverse = nullptr; // kernel exp(-2 pi i n k / N): the inverse chain's stages

    std::vector<Chunk*> chunks;

    // Workers 1.. wait here; the calling thread runs chunk 0 itself.
    std::vector<std::thread> pool;
    std::mutex mutex;
    std::condition_variable go, done;
    unsigned generation = 0, pending = 0;
    bool quitting = false;
    unsigned job_first = 0, job_last = 0;
    void (*job_after_step)(unsigned) = nullptr;
};

// ---- The CPU engine as a run of the program (--engine=cpu).

// The whole run after the host set-up of main (settings checked, grid
// derived, outputs checked, host arrays allocated): input files, starting
// field, the march on the host with the same stored columns as the GPU
// engine, then the results file, the log, and the newer outputs. With the
// display off no rendering context is made at all; with it on, the window
// shows every stored column as the GPU engine's does. Returns the exit
// status.
int run_cpu_engine();

// The log's renderer field of a CPU run: "CPU (FFTW 3.3.10, 15 threads)".
std::string cpu_renderer_name(unsigned threads);

// True when a GL_RENDERER string names a software rasteriser (llvmpipe,
// softpipe, swrast).
bool is_software_rasteriser(const char* renderer);

// With the context current: says once on standard error that --engine=cpu
// is faster when the GPU engine renders on a software rasteriser.
void note_software_rasteriser();
