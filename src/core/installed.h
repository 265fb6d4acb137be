// transitional: removed at integration. The bridge between Scenario values
// and the program-wide variables (settings.h, grid.h) that the code not yet
// given its scenario as a parameter still reads. Core code does not use it:
// the CPU engine and the scenario's steps take the scenario itself.
#pragma once

#include "marlin/scenario.h"

namespace marlin {

// The settings, the grid and the host arrays (texel layout,
// make_march_tables) of the scenario, its starting field included. The
// inputs must be loaded.
void install_scenario(const Scenario& scenario);

// The settings and the grid alone (what the output writers read).
void install_settings_and_grid(const Scenario& scenario);

// Held by an engine that reads the installed variables, for its lifetime:
// they are its. Making a second while one is held throws marlin::Error.
class InstalledScenarioClaim {
public:
    InstalledScenarioClaim();
    ~InstalledScenarioClaim();
    InstalledScenarioClaim(const InstalledScenarioClaim&) = delete;
    InstalledScenarioClaim& operator=(const InstalledScenarioClaim&) = delete;
};

} // namespace marlin
