// The precision probe's decision, as a host function of its two measured
// errors, and (on a headless context) the probe, the copy pass and the
// mantissa truncation.
#include <gtest/gtest.h>

#include "gl_api.h"
#include "precision.h"

namespace {

struct VerdictCase {
    const char* card;
    double error_texcoord, error_texture;
    unsigned format;
    bool warn, switch_strategy;
};

const VerdictCase verdict_cases[] = {
    // 1.33333337 read back both times
    {"full float32", 3.97e-8, 3.97e-8, GL_RGBA32F_ARB, false, false},
    // the half-float 4/3, 1.3330078125, both times
    {"16-bit run", 3.26e-4, 3.26e-4, GL_RGBA16F_ARB, false, false},
    {"16-bit run, coarse coordinates", 1e-2, 3.26e-4, GL_RGBA16F_ARB, false, true},
    {"exact texels, coarse coordinates", 1e-5, 3.97e-8, GL_RGBA32F_ARB, false, true},
    {"imprecise in both alike", 3e-6, 3e-6, GL_RGBA32F_ARB, true, false},
    {"imprecise texels, worse coordinates", 1e-3, 3e-6, GL_RGBA32F_ARB, true, true},
    {"texture error just at the limit", 1e-7, 1e-7, GL_RGBA32F_ARB, false, false},
    {"ratio just at 16", 16 * 3.97e-8, 3.97e-8, GL_RGBA32F_ARB, false, false},
    {"ratio just above 16", 16.0001 * 3.97e-8, 3.97e-8, GL_RGBA32F_ARB, false, true},
    {"exact coordinates", 0.0, 3.97e-8, GL_RGBA32F_ARB, false, false},
};

} // namespace

TEST(PrecisionVerdict, CasesOfCards)
{
    for (const VerdictCase& c : verdict_cases) {
        PrecisionVerdict v = judge_precision(c.error_texcoord, c.error_texture, c.format);
        EXPECT_EQ(v.warn_not_full_precision, c.warn) << c.card;
        EXPECT_EQ(v.switch_strategy, c.switch_strategy) << c.card;
    }
}
