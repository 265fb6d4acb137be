// One interface for the two engines that march a Scenario: the GPU engine
// (include/marlin/gpu_engine.h, in the GPU library) and the CPU engine
// (FFTW, one thread per core, in the core). An engine is made from a
// scenario whose inputs are loaded, owns everything it makes (contexts,
// textures, programs, framebuffers, FFT plans, threads) and frees it when
// destroyed. Engines share nothing: several, of one scenario or of
// different ones, may be alive and march at once, each from a thread of its
// own. GPU engines on one device take turns on it (a card gains nothing
// from two marches interleaved); the GPU engine of several devices is one
// engine, whose parts march in threads of their own.
#pragma once

#include <memory>

#include "marlin/field.h"
#include "marlin/scenario.h"

namespace marlin {

// Told how the march goes. on_progress runs on the thread that called
// march(); a caller on another thread ends the march early by making the
// next call return false (a stop flag it sets). The march allocates
// nothing and makes no GL object while it runs, and neither may an
// observer that wants to keep it that way.
class MarchObserver {
public:
    virtual ~MarchObserver() = default;
    // steps_done of steps_total range steps are done, elapsed_ms after the
    // march began. Return false to end the march after the steps in hand.
    virtual bool on_progress(unsigned steps_done, unsigned steps_total, unsigned elapsed_ms) = 0;
};

class Engine {
public:
    virtual ~Engine() = default;
    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Marches from range zero to the end of the grid (or until the window
    // is closed or the observer says stop). Once per engine.
    virtual MarchResult march(MarchObserver* observer = nullptr) = 0;
};

// The CPU engine. It shows nothing; the GPU library's
// make_cpu_engine_with_window adds the live window.
std::unique_ptr<Engine> make_cpu_engine(const Scenario& scenario);

} // namespace marlin
