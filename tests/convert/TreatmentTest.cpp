/*
 * Tests how a treatment maps to its stored integer and its name, and what each pair treatment does
 * to lengths, header flags and ITDs. The first two tests check toProcOption, treatmentOf,
 * treatmentName and parseTreatment against one another in both directions, and pin the defaults.
 * The later tests work through the object pairTreatment returns for each treatment.
 */
#include "convert/Treatment.h"

#include "convert/PairTreatment.h"
#include "hrtf/HrtfSet.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <set>
#include <string>
#include <vector>

TEST(Treatment, StoredIntegersAndNames)
{
    // The values are the settings file's and procOption's integers.
    struct Case
    {
        Treatment treatment;
        std::int32_t value;
        const char* name;
    };
    const Case cases[] = {
        { Treatment::none, 0, "none" }, { Treatment::crop, 1, "crop" }, { Treatment::minimumPhase, 2, "minphase" }
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The integer must map both ways: 0, 1 and 2 to none, crop and minimumPhase and back.
        EXPECT_EQ(toProcOption(c.treatment), c.value);
        EXPECT_EQ(treatmentOf(c.value), c.treatment);
        EXPECT_EQ(std::string(treatmentName(c.treatment)), c.name);
        Treatment parsed = Treatment::none;
        EXPECT_TRUE(parseTreatment(c.name, parsed));
        EXPECT_EQ(parsed, c.treatment);
    }
    EXPECT_EQ(kDefaultTreatment, Treatment::minimumPhase);
    EXPECT_EQ(kDefaultCropThresholdDb, 20);
}

TEST(Treatment, AnyOtherIntegerIsNoneAndOtherNamesAreRefused)
{
    // Any integer other than 0, 1 or 2 reads as none, down to the int32 extremes.
    for (const std::int32_t value : { -1, 3, 4, INT_MAX, INT_MIN })
        EXPECT_EQ(treatmentOf(value), Treatment::none) << value;

    // Names must match exactly, so the wrong case, a trailing space, the long spelling and the
    // numeral are all refused.
    for (const char* name : { "", "None", "minimumphase", "minphase ", "2" })
    {
        // Starting from crop rather than none shows that a refused name writes nothing, since a
        // failed parse that wrote none would otherwise pass.
        Treatment parsed = Treatment::crop;
        EXPECT_FALSE(parseTreatment(name, parsed)) << name;
        EXPECT_EQ(parsed, Treatment::crop) << "left as it was";
    }
}

TEST(PairTreatment, LengthFlagsAndDelaysFollowTheTreatment)
{
    // N = 200 samples, lengthened by 5 to carry the delays where the set has no ITDs.
    struct Case
    {
        Treatment treatment;
        std::size_t stored200, stored256, stored1;
        std::int32_t flags;
        bool sharesCores;
        const char* description;
    };
    // none adds the 5 delay samples to every length (200 to 205, 1 to 6), crop keeps the length,
    // and minphase rounds up to a power of two (200 to 256, 1 stays 1).
    const Case cases[] = {
        { Treatment::none, 205, 261, 6, 0, false, "none" },
        { Treatment::crop, 200, 256, 1, ITD_extracted, false, "crop, threshold 30 dB below the peak" },
        { Treatment::minimumPhase, 256, 256, 1, ITD_extracted, true, "minphase" },
    };
    std::set<std::string> labels;
    for (const Case& c : cases)
    {
        const PairTreatment& t = pairTreatment(c.treatment);
        SCOPED_TRACE(t.name());
        EXPECT_EQ(t.name(), std::string(treatmentName(c.treatment)));
        EXPECT_EQ(t.storedLength(200, 5), c.stored200);
        EXPECT_EQ(t.storedLength(256, 5), c.stored256);
        EXPECT_EQ(t.storedLength(1, 5), c.stored1);
        EXPECT_EQ(t.headerFlags(), c.flags);
        // A treatment carries ITDs exactly when it sets a header flag.
        EXPECT_EQ(t.carriesItds(), c.flags != 0);
        EXPECT_EQ(t.sharesCores(), c.sharesCores);
        EXPECT_EQ(t.description(30), c.description);
        labels.insert(t.label());
    }
    // Distinct labels: the set holds one per treatment.
    EXPECT_EQ(labels.size(), std::size(kAllTreatments)) << "one button each";
}

TEST(PairTreatment, CropItdIsTheOnsetDifferencePlusTheDelays)
{
    std::vector<float> left(16, 0.0f), right(16, 0.0f);
    left[7] = 1.0f;
    right[4] = -1.0f;
    PairSettings settings;
    settings.samplingRate = 48000.0f;
    settings.thresholdDb = 20.0f;
    settings.delayLeft = 2.0;
    settings.delayRight = 0.5;
    // Left onset 7 minus right onset 4 gives 3 samples, and delayLeft 2 minus delayRight 0.5 adds
    // 1.5, so 4.5.
    EXPECT_EQ(pairTreatment(Treatment::crop).treat(left, right, settings), 3.0f + 1.5f);
    EXPECT_EQ(left[1], 1.0f);  // cropped to a sample before the onset
    EXPECT_EQ(right[1], -1.0f);

    std::vector<float> untouched = { 0.0f, 0.5f };
    std::vector<float> other = untouched;
    // none returns an ITD of 0 and leaves the samples as they were.
    EXPECT_EQ(pairTreatment(Treatment::none).treat(untouched, other, settings), 0.0f);
    EXPECT_EQ(untouched, other);
}
