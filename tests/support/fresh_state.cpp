// Every test starts from the built-in settings and an empty grid, as a run
// of the program does, so that the tests of a tier share one process.
//
// transitional: removed at integration. Only the program-wide settings, grid
// and host arrays that code outside the core still reads need resetting;
// the core's own functions take their settings and grid as parameters and
// leave these alone.
#include <gtest/gtest.h>

#include "grid.h"
#include "settings.h"

namespace {

class FreshState : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        reset_settings();
        z_steps = range_steps = 0;
        delta_z = delta_r = delta_kz = 0;
        for (std::vector<float>* v : {&start_field, &depth, &ssp, &f0, &attenuation_table, &wavenumber_table,
                                      &delta_r_div_double_k0, &diffraction_table})
            v->clear();
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshState);
    return true;
}();

} // namespace
