// Every file a run writes, from its scenario and its march's result: the
// results file, the performance log line, and those of the TL file, the
// grid file and the picture that the settings ask for.
#pragma once

#include "broadband_run.h"
#include "marlin/field.h"
#include "marlin/scenario.h"

namespace marlin {

// What the outputs can make before the march has ended (from the scenario
// alone), made beside the march once this is called: the pulses' plan.
// The scenario must outlive it and stay as it is.
struct PreparedOutputs {
    PreparedBroadband broadband;
};
PreparedOutputs prepare_outputs(const Scenario& scenario);

// Writes them all; `prepared` (from prepare_outputs for the same scenario,
// or empty) saves making again what was made ahead.
void write_outputs(const Scenario& scenario, const MarchResult& result, PreparedOutputs prepared = {});

} // namespace marlin
