#include "broadband_run.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <future>
#include <thread>
#include <utility>

#include "io/broadband_outputs.h"
#include "io/cairo_page.h"
#include "io/output_file.h"
#include "marlin/error.h"

namespace marlin {

namespace {

bool ends_with_npy(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".npy";
}

void check_record_name(const std::string& option, const std::string& name, const char* what)
{
    if (!ends_with_npy(name))
        throw Error("marlin: " + option + "=" + name + ": " + what +
                    " is written as a NumPy record; give a name ending in .npy");
}

// Range of every range step, x * delta_r: the field entering step x.
std::vector<double> step_ranges(const Scenario& s, unsigned steps)
{
    std::vector<double> r(steps);
    for (unsigned x = 0; x < steps; ++x)
        r[x] = double(x) * s.grid.delta_r;
    return r;
}

} // namespace

Settings with_band(const Settings& given)
{
    Settings s = given;
    if (s.band.empty())
        return s;
    const Band band = parse_band(s.band);
    if (s.frequency_options_given)
        throw Error("marlin: --band=" + s.band +
                    " gives the frequencies in place of --num-frequencies (-n) and --f0-file (-k); "
                    "give either the band or the frequency file, not both");
    s.num_freqs = band.count;
    return s;
}

bool wants_pulses(const Settings& s)
{
    return !s.pulse_filename.empty() || !s.pulse_image_filename.empty();
}

std::vector<double> pulse_ranges_of(const Scenario& s)
{
    if (!s.settings.pulse_ranges.empty())
        return parse_ranges(s.settings.pulse_ranges);
    const double last = double(s.grid.range_steps - 1) * s.grid.delta_r;
    std::vector<double> r;
    for (int k = 1; k <= 10; ++k)
        r.push_back(last * k / 10.0);
    return r;
}

void check_broadband_settings(const Scenario& scenario)
{
    const Settings& s = scenario.settings;
    if (wants_pulses(s))
        nearest_range_steps(pulse_ranges_of(scenario), step_ranges(scenario, scenario.grid.range_steps));
    else if (!s.pulse_ranges.empty())
        parse_ranges(s.pulse_ranges);
    if (!s.pressure_filename.empty())
        check_record_name("--pressure-file", s.pressure_filename, "the complex pressure");
    if (!s.pulse_filename.empty())
        check_record_name("--pulse-file", s.pulse_filename, "the pulse file");
    if (!s.pulse_image_filename.empty())
        page::check_type(s.pulse_image_filename, "pulse picture");
    const std::pair<const char*, const std::string*> ours[] = {{"--pressure-file", &s.pressure_filename},
                                                               {"--pulse-file", &s.pulse_filename},
                                                               {"--pulse-image", &s.pulse_image_filename}};
    bool any = false;
    for (const auto& o : ours)
        if (!o.second->empty()) {
            output::check_output(o.first, *o.second, output::Access::replace);
            any = true;
        }
    if (!any)
        return;
    std::vector<std::pair<std::string, std::string>> all = {
        {"--result-file", s.results_filename}, {"--log-file", s.log_filename},
        {"--image-file", s.image_filename},    {"--tl-file", s.tl_filename},
        {"--grid-file", s.grid_filename}};
    for (const auto& o : ours)
        all.emplace_back(o.first, *o.second);
    output::check_distinct(all);
}

Speeds scenario_speeds(const Scenario& scenario)
{
    Speeds c;
    c.c_ref = scenario.settings.c0;
    c.c_min = c.c_max = scenario.settings.c_sediment;
    for (float v : scenario.sound_speed)
        if (v > 0 && std::isfinite(v)) {
            c.c_min = std::min(c.c_min, double(v));
            c.c_max = std::max(c.c_max, double(v));
        }
    return c;
}

std::vector<double> marched_frequencies(const Scenario& scenario)
{
    std::vector<double> f;
    for (double v : scenario.frequencies)
        f.push_back(double(float(v)));
    return f;
}

std::vector<std::string> broadband_warnings(const Scenario& scenario)
{
    std::vector<std::string> w;
    if (!wants_pulses(scenario.settings))
        return w;
    const std::vector<double> f = marched_frequencies(scenario);
    const SourceSignal source = parse_source(scenario.settings.pulse_source, f);
    for (const std::string& text :
         {band_warning(f, source), wrap_warning(f, source, pulse_ranges_of(scenario), scenario_speeds(scenario))})
        if (!text.empty())
            w.push_back(text);
    return w;
}

namespace {

// The pulses' plan for the pulse ranges at these range steps' ranges.
PulsePlan pulse_plan_for(const Scenario& scenario, const std::vector<double>& at_range)
{
    const std::vector<double> f = marched_frequencies(scenario);
    const SourceSignal source = parse_source(scenario.settings.pulse_source, f);
    const Speeds c = scenario_speeds(scenario);
    return PulsePlan(f, source, pulse_time_axis(f, source, at_range, c), c.c_ref, at_range);
}

// The ranges of the steps nearest the pulse ranges, among these steps'.
std::vector<double> pulse_step_ranges(const Scenario& scenario, const std::vector<double>& range)
{
    std::vector<double> at_range;
    for (std::size_t x : nearest_range_steps(pulse_ranges_of(scenario), range))
        at_range.push_back(range[x]);
    return at_range;
}

} // namespace

PreparedBroadband::PreparedBroadband(const Scenario& scenario)
{
    if (!wants_pulses(scenario.settings))
        return;
    // Made for a march that reaches its last step, as nearly every one does.
    plan_ = std::async(std::launch::async, [&scenario] {
        return pulse_plan_for(scenario, pulse_step_ranges(scenario, step_ranges(scenario, scenario.grid.range_steps)));
    });
}

std::optional<PulsePlan> PreparedBroadband::take(const std::vector<double>& ranges_m)
{
    if (!plan_.valid())
        return std::nullopt;
    PulsePlan plan = plan_.get();
    if (plan.ranges_m() != ranges_m)
        return std::nullopt;
    return plan;
}

bool wants_broadband_files(const Settings& s)
{
    return !s.pressure_filename.empty() || wants_pulses(s);
}

void write_broadband_outputs(const Scenario& scenario, const MarchResult& r)
{
    output::OutputSet set;
    stage_broadband_outputs(scenario, r, set);
    set.commit();
}

void stage_broadband_outputs(const Scenario& scenario, const MarchResult& r, output::OutputSet& set)
{
    output::OutputSet ours = staged_broadband_outputs(scenario, r);
    set.absorb(ours);
}

output::OutputSet staged_broadband_outputs(const Scenario& scenario, const MarchResult& r, PreparedBroadband* prepared)
{
    const Settings& s = scenario.settings;
    const bool pulses = wants_pulses(s);
    output::OutputSet files;
    if (!wants_broadband_files(s))
        return files;
    const std::vector<double> f = marched_frequencies(scenario);
    const std::size_t nf = f.size();
    if (r.frequencies != nf || r.receiver.size() != std::size_t(nf) * r.range_steps)
        throw Error("internal error: the march handed back " + std::to_string(r.receiver.size()) +
                    " receiver samples for " + std::to_string(nf) + " frequencies");
    // Only the steps the march reached hold a field.
    const unsigned steps = r.steps_stored;
    const std::vector<double> range = step_ranges(scenario, steps);
    // The pulse ranges' rows of psi, by range step as p is.
    auto rows = [&](const std::vector<std::size_t>& xs) {
        std::vector<std::complex<float>> psi(xs.size() * nf);
        for (std::size_t i = 0; i < xs.size(); ++i)
            for (std::size_t j = 0; j < nf; ++j)
                psi[i * nf + j] = r.receiver_at(unsigned(j), unsigned(xs[i]));
        return psi;
    };

    // Threads pay only for large records: about 5 ns per sample, so below
    // a million samples per thread (5 ms) starting them (and, on a busy
    // machine, waiting for a core for each) costs more than it saves.
    auto threads_for = [&](std::size_t samples) {
        const unsigned wanted = s.threads ? s.threads : std::max(1u, std::thread::hardware_concurrency());
        return unsigned(std::max<std::size_t>(1, std::min<std::size_t>(wanted, samples >> 20)));
    };

    // The pressure record is made and staged beside the pulses, on a thread
    // of its own (with a set of its own) when both are asked for: neither
    // reads what the other makes. The records are handed over as they are,
    // and the set writes them straight from their arrays. psi is read where
    // the engines left it, by frequency.
    auto pressure_bytes = [&] {
        const ReceiverSamples by_frequency{r.receiver.data(), 1, r.range_steps};
        output::OutputSet set;
        set.stage_owned(s.pressure_filename,
                        pressure_npy_owned(receiver_pressure(by_frequency, range, f, s.c0, s.zr,
                                                             threads_for(std::size_t(steps) * nf))));
        return set;
    };
    // A record small enough for one thread is made as it is written, by
    // the thread that writes it, while the pulses are made here: its rows
    // go out a block at a time from a small buffer, so that its memory is
    // never touched whole (each new page costs a fault, slow on some
    // virtual machines) and the write does not wait for the last row.
    std::future<output::OutputSet> pressure;
    output::OutputSet streamed;
    if (!s.pressure_filename.empty()) {
        if (threads_for(std::size_t(steps) * nf) == 1) {
            ReceiverPressure axes;
            axes.range_m = range;
            axes.frequency_hz = f;
            axes.c0 = s.c0;
            axes.receiver_depth_m = s.zr;
            streamed.stage_owned(s.pressure_filename,
                                 pressure_npy_streamed(ReceiverSamples{r.receiver.data(), 1, r.range_steps},
                                                       std::move(axes)));
        } else {
            pressure = std::async(pulses ? std::launch::async : std::launch::deferred, pressure_bytes);
        }
    }

    if (pulses) {
        const std::vector<std::size_t> at = nearest_range_steps(pulse_ranges_of(scenario), range);
        // Only the rows of the pulse ranges become pressure.
        std::vector<double> at_range;
        for (std::size_t x : at)
            at_range.push_back(range[x]);
        const ReceiverPressure p = receiver_pressure(rows(at), at_range, f, s.c0, s.zr, threads_for(at.size() * nf));
        std::vector<std::size_t> own(at.size());
        for (std::size_t i = 0; i < own.size(); ++i)
            own[i] = i;
        std::optional<PulsePlan> plan = prepared ? prepared->take(at_range) : std::nullopt;
        if (!plan)
            plan.emplace(pulse_plan_for(scenario, at_range));
        Pulses y = std::move(*plan).synthesise(p, own);
        std::string picture_bytes;
        if (!s.pulse_image_filename.empty())
            picture_bytes = pulse_picture_bytes(y, s.pulse_image_filename);
        if (!s.pulse_filename.empty())
            files.stage_owned(s.pulse_filename, pulse_npy_owned(std::move(y)));
        if (!s.pulse_image_filename.empty())
            files.stage_owned(s.pulse_image_filename, output::owned(std::move(picture_bytes)));
    }
    if (pressure.valid()) {
        output::OutputSet p = pressure.get();
        files.absorb(p);
    }
    files.absorb(streamed);
    return files;
}

} // namespace marlin
