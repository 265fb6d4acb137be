#include "march_tables.h"

#include "grid.h"
#include "installed.h"

namespace marlin {

MarchTables make_march_tables(const Scenario& scenario)
{
    install_scenario(scenario);
    MarchTables t;
    t.start_field = start_field;
    t.depth = depth;
    t.ssp = ssp;
    t.f0 = f0;
    t.attenuation_table = attenuation_table;
    t.wavenumber_table = wavenumber_table;
    t.delta_r_div_double_k0 = delta_r_div_double_k0;
    t.diffraction_table = diffraction_table;
    return t;
}

} // namespace marlin
