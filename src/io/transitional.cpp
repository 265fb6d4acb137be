// Entry points of the output checks for callers that still hand their
// values over through the installed settings and grid (src/core/settings.h,
// src/core/grid.h). Nothing in src/io calls them.
#include "results.h"

#include "grid.h"
#include "settings.h"

// transitional: removed at integration
void check_outputs()
{
    check_outputs(current_settings(), marlin::Grid{z_steps, range_steps, delta_z, delta_r, delta_kz});
}
