// Files written by plain HDF5 writers, converted in one process between
// normal ones: each gets the answer it gets alone, and nothing of it stays
// behind in netCDF or HDF5 to trouble the next file.

#include "convert/ConvertSofaFile.h"
#include "fixtures/CapturingSink.h"
#include "fixtures/Files.h"
#include "fixtures/Hdf5SofaFile.h"
#include "fixtures/SofaFixture.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace
{

struct Hdf5Case
{
    const char* name;
    fixture::Hdf5Scales scales;
    bool converts;
    // The exact reason; empty where it is netCDF's own text.
    const char* reason;
};

const char* const kRankZeroScale = "unreadable HDF5 layout: dimension scale 'I' has no dimensions";

const Hdf5Case kCases[] = {
    {"ScalesOnEveryAxis", fixture::Hdf5Scales::everyAxis, true, ""},
    // netCDF finds no dimension for the other axes: refused in its words.
    {"ScalesOnFirstAxesOnly", fixture::Hdf5Scales::firstAxisOnly, false, ""},
    // nc_open would die on these: refused before it.
    {"ScalarSingletonScale", fixture::Hdf5Scales::scalarSingleton, false, kRankZeroScale},
    {"EmptySingletonScale", fixture::Hdf5Scales::emptySingleton, false, kRankZeroScale},
};

void PrintTo(const Hdf5Case& c, std::ostream* os)
{
    *os << c.name;
}

ConversionOutcome convert(const std::string& sofaPath, const std::string& outPath)
{
    fixture::CapturingSink sink;
    return convertFile(sink, sofaPath, outPath, ConversionRequest());
}

class Hdf5Written : public testing::TestWithParam<Hdf5Case>
{
};

TEST_P(Hdf5Written, SameAnswerAloneAndBetweenNormalFiles)
{
    const Hdf5Case& c = GetParam();
    fixture::TempDir dir;
    const std::string hdf5Path = dir.file("hdf5.sofa");
    const std::string normalPath = dir.file("normal.sofa");
    fixture::writeHdf5Sofa(hdf5Path, c.scales);
    fixture::writeSofa(normalPath, fixture::SofaFixture());

    const ConversionOutcome alone = convert(hdf5Path, dir.file("alone"));
    EXPECT_EQ(alone.converted(), c.converts) << alone.reason;
    if (!c.converts)
    {
        EXPECT_FALSE(alone.reason.empty());
    }
    if (*c.reason != '\0')
    {
        EXPECT_EQ(alone.reason, c.reason);
    }

    const ConversionOutcome first = convert(normalPath, dir.file("normal"));
    ASSERT_TRUE(first.converted()) << first.reason;
    const std::string normalSet = fixture::readFile(dir.file("normal"));

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        const ConversionOutcome again = convert(hdf5Path, dir.file("again"));
        EXPECT_EQ(again.converted(), alone.converted());
        EXPECT_EQ(again.reason, alone.reason);

        const ConversionOutcome normal = convert(normalPath, dir.file("normal"));
        EXPECT_TRUE(normal.converted()) << normal.reason;
        EXPECT_TRUE(fixture::readFile(dir.file("normal")) == normalSet);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Hdf5Written, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Hdf5Case>& info) { return std::string(info.param.name); });

} // namespace
