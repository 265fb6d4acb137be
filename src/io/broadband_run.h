// The broadband outputs of a run (--band, --pressure-file, --pulse-file,
// --pulse-ranges, --pulse-source, --pulse-image; docs/outputs.md): what is
// checked before the march, the warnings, and the files written from the
// march's receiver samples once it has ended.
#pragma once

#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/broadband.h"
#include "marlin/field.h"
#include "marlin/scenario.h"

namespace marlin {

// The settings with the band applied: num_freqs is the band's N. Refuses a
// bad band string, and a band given together with -n or -k.
Settings with_band(const Settings& settings);

// True when the settings ask for pulses (a pulse file or a pulse picture).
bool wants_pulses(const Settings& settings);

// Before any input file is read: the pulse ranges (as given, or the
// default ten to the end of the march), the picture's type, and every
// broadband output file (writable, .npy names for the records, none the
// same file as another output). Throws marlin::Error.
void check_broadband_settings(const Scenario& scenario);

// The pulse ranges the run uses: those of --pulse-ranges, or ten evenly
// spaced to the last range step, (k + 1) / 10 of its range.
std::vector<double> pulse_ranges_of(const Scenario& scenario);

// The slowest and fastest sound speeds of the scenario (its profile's
// positive samples and the sediment) and c0 as the reduced-time speed.
Speeds scenario_speeds(const Scenario& scenario);

// Once the frequencies are known (inputs loaded), before the march:
// refuses pulses over frequencies that are not evenly spaced and a bad
// --pulse-source, and returns the warnings to show (no final newline):
// too little of the source in the band, arrivals that may wrap around.
std::vector<std::string> broadband_warnings(const Scenario& scenario);

// The frequencies as the engines march them: each rounded to single
// precision.
std::vector<double> marched_frequencies(const Scenario& scenario);

namespace output {
class OutputSet;
}

// What the broadband outputs can make before the march has ended, made on
// a thread of its own beside it: the pulses' plan (their time axis, the
// source signal, the tables of their transforms and their arrays), so that
// after the march only the pulses' own transforms are left. Empty (nothing
// made ahead) when no pulses are asked for. The scenario must outlive it
// and stay as it is.
class PreparedBroadband {
public:
    PreparedBroadband() = default;
    explicit PreparedBroadband(const Scenario& scenario);
    // The plan, when it was made for these pulse ranges (those of the
    // steps the march reached); nothing otherwise. Waits for it; rethrows
    // what making it threw.
    std::optional<PulsePlan> take(const std::vector<double>& ranges_m);

private:
    std::future<PulsePlan> plan_;
};

// After the march: the pressure file, the pulse file and the pulse
// picture the settings ask for, staged (written, and flushing to disk) in a
// set of their own in that order, each as soon as it is made (the pulses
// from what `prepared` made ahead, when given): the pressure
// file on a thread of its own beside the pulses. Reads the scenario and the
// result only, so it may run beside the staging of the run's other outputs;
// the caller absorbs the set into theirs. The pressure file may be made as
// it is written, from the result's receiver samples: the result must stay
// as it is until the set is committed or destroyed.
output::OutputSet staged_broadband_outputs(const Scenario& scenario, const MarchResult& result,
                                           PreparedBroadband* prepared = nullptr);

// The same, staged in set, so that they land with the run's other result
// files (all or none) when the caller commits it (the result kept till then).
void stage_broadband_outputs(const Scenario& scenario, const MarchResult& result, output::OutputSet& set);

// The same as a set of their own, committed here.
void write_broadband_outputs(const Scenario& scenario, const MarchResult& result);

// True when the settings ask for any broadband file.
bool wants_broadband_files(const Settings& settings);

} // namespace marlin
