#include "ThinnedSet.h"

#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

// MIT KEMAR thinned to about 10 and 30 degrees: the interpolated set lies
// closer to the measured directions left out than the nearest measurement,
// in spectrum and in ITD.
TEST(ThinnedKemar, InterpolationBeatsTheNearestMeasurement)
{
    const std::string kemar = std::string(QUILLON_SHARED_SOFA_DIR) + "/MIT_KEMAR_normal_pinna.sofa";
    struct Goal
    {
        double spacing;
        double itdMicroseconds;
    };
    for (const Goal& goal : { Goal { 10.0, 15.0 }, Goal { 30.0, 25.0 } })
    {
        SCOPED_TRACE(goal.spacing);
        fixture::TempDir work;
        const thinned::Figures nearest = thinned::measure(kemar, goal.spacing, Mapping::nearest, work.path()).all;
        const thinned::Figures interpolated =
            thinned::measure(kemar, goal.spacing, Mapping::interpolate, work.path()).all;
        ASSERT_GT(interpolated.targets, 50u);
        EXPECT_LE(interpolated.meanDistortionDb, 0.8 * nearest.meanDistortionDb);
        EXPECT_LE(interpolated.meanItdMicroseconds, goal.itdMicroseconds);
        EXPECT_LT(interpolated.meanItdMicroseconds, nearest.meanItdMicroseconds);
        EXPECT_EQ(interpolated.largeItdErrors, 0u);
    }
}
