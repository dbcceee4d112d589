// Reads of the SOFA layer, text values of attributes and the vocabularies.

#include "SofaTestSupport.h"

#include "fixtures/SofaFixture.h"
#include "fixtures/TempDir.h"
#include "sofa/sofafile.h"
#include "sofa/sofasimplefreefieldhrir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{

using fixture::SofaFixture;
using fixture::ValueType;

// Output buffers start filled with this value, so any element a read writes, or fails to write,
// shows in the comparison.
constexpr double kSentinel = -12345.0;

// Exposes the protected attribute inquiries.
class AttributeProbe : public sofa::File
{
public:
    using sofa::File::File;
    using sofa::File::GetAttributeText;
    using sofa::File::HasAttribute;
};

// Each test gets its own temporary folder; write() names every file from a running count, so
// several fixtures in one test get separate files.
class SofaRead : public testing::Test
{
protected:
    std::string write(const SofaFixture& f)
    {
        const std::string path = dir.file("read" + std::to_string(++count) + ".sofa");
        fixture::writeSofa(path, f);
        return path;
    }

    fixture::TempDir dir;
    int count = 0;
};

// GetDimension takes a dimension's name, and each count accessor gives one dimension: measurements
// M, receivers R, emitters E and samples N.
TEST_F(SofaRead, DimensionsAndCounts)
{
    SofaFixture f;
    f.M = 5;
    f.R = 3;
    f.N = 7;
    f.E = 2;
    sofa::File file(write(f));
    EXPECT_EQ(file.GetDimension("M"), 5u);
    EXPECT_EQ(file.GetDimension("I"), 1u);
    EXPECT_EQ(file.GetDimension("C"), 3u);
    EXPECT_EQ(file.GetNumMeasurements(), 5u);
    EXPECT_EQ(file.GetNumReceivers(), 3u);
    EXPECT_EQ(file.GetNumEmitters(), 2u);
    EXPECT_EQ(file.GetNumDataSamples(), 7u);
    // Names are exact: no such dimension reads as 0.
    EXPECT_EQ(file.GetDimension("m"), 0u);
    EXPECT_EQ(file.GetDimension("Q"), 0u);
    EXPECT_EQ(file.GetDimension(""), 0u);
}

// With M at 2^32 + 5, GetDimension keeps the whole length while GetNumMeasurements keeps only the
// low 32 bits, here 5; the first check assumes a 64-bit size_t.
TEST_F(SofaRead, HugeDimensionKeepsItsLengthAndCountsKeepTheLow32Bits)
{
    SofaFixture f;
    f.setDimension("M", (std::uint64_t(1) << 32) + 5);
    sofa::File file(write(f));
    EXPECT_EQ(file.GetDimension("M"), (std::size_t(1) << 32) + 5);
    EXPECT_EQ(file.GetNumMeasurements(), 5u);
}

TEST_F(SofaRead, SamplingRateScalar)
{
    SofaFixture f;
    f.samplingRate = 44100.5;
    sofa::SimpleFreeFieldHRIR file(write(f));
    double rate = 0.0;
    EXPECT_TRUE(file.GetSamplingRate(rate));
    EXPECT_EQ(rate, 44100.5);
}

// Five ways of storing a rate that is not one double, among them a float and a missing variable;
// each must give the same message.
TEST_F(SofaRead, SamplingRateThatIsNotAScalarRaises)
{
    const std::vector<std::pair<const char*, std::function<void(SofaFixture&)>>> cases = {
        {"per measurement", [](SofaFixture& f) { f.samplingRatePerMeasurement = true; }},
        {"float", [](SofaFixture& f) { f.setType("Data.SamplingRate", ValueType::Float); }},
        {"absent", [](SofaFixture& f) { f.dropVariable("Data.SamplingRate"); }},
        {"two dimensions", [](SofaFixture& f) { f.setShape("Data.SamplingRate", {"I", "I"}); }},
        {"no dimension", [](SofaFixture& f) { f.setShape("Data.SamplingRate", {}); }},
    };
    for (const auto& [name, edit] : cases)
    {
        SCOPED_TRACE(name);
        SofaFixture f;
        edit(f);
        sofa::File file(write(f));
        // rate starts at kSentinel so the last check proves a failed read writes nothing to it.
        double rate = kSentinel;
        EXPECT_EQ(sofatest::Outcome([&] { return file.GetSamplingRate(rate); }),
                  "'Data.SamplingRate' is not a scalar");
        EXPECT_EQ(rate, kSentinel);
    }
}

// A rate with one value per measurement (M = 100) passes both the general and the HRIR validity
// checks, yet GetSamplingRate still rejects it.
TEST_F(SofaRead, PerMeasurementRatePassesTheChecksButIsNoScalar)
{
    SofaFixture f;
    f.M = 100;
    f.samplingRatePerMeasurement = true;
    const std::string path = write(f);
    sofa::File general(path);
    sofa::SimpleFreeFieldHRIR hrir(path);
    EXPECT_EQ(sofatest::Outcome([&] { return general.IsValid(); }), "valid");
    EXPECT_EQ(sofatest::Outcome([&] { return hrir.IsValid(); }), "valid");
    double rate = 0.0;
    EXPECT_EQ(sofatest::Outcome([&] { return hrir.GetSamplingRate(rate); }), "'Data.SamplingRate' is not a scalar");
}

// Three measurements of four samples; each value tells its place.
SofaFixture placeValuedFixture()
{
    SofaFixture f;
    f.M = 3;
    f.R = 2;
    f.N = 4;
    // The loops run m, r, n from outermost to innermost, so ir is laid out as (M, R, N); the value
    // at m = 2, r = 1, n = 3 is 213.25.
    for (int m = 0; m < 3; ++m)
        for (int r = 0; r < 2; ++r)
            for (int n = 0; n < 4; ++n)
                f.ir.push_back(100.0 * m + 10.0 * r + n + 0.25);
    return f;
}

// The whole variable is read at its stored shape, (3, 2, 4), into exactly 3 × 2 × 4 = 24 slots.
TEST_F(SofaRead, DataIRInTheFileLayout)
{
    const SofaFixture f = placeValuedFixture();
    sofa::SimpleFreeFieldHRIR file(write(f));
    std::vector<double> values(24, kSentinel);
    ASSERT_TRUE(file.GetDataIR(values.data(), 3, 2, 4));
    // Element (m, r, n) sits at (m·2 + r)·4 + n: for m = 1, r = 1, n = 2 that is index 14.
    for (unsigned m = 0; m < 3; ++m)
        for (unsigned r = 0; r < 2; ++r)
            for (unsigned n = 0; n < 4; ++n)
                EXPECT_EQ(values[(m * 2 + r) * 4 + n], 100.0 * m + 10.0 * r + n + 0.25);
}

TEST_F(SofaRead, DataIRBoxesChunksAndFillValue)
{
    SofaFixture f = placeValuedFixture();
    // Chunks of 2 measurements and 3 samples divide neither M = 3 nor N = 4, so boxes can cross
    // chunk edges.
    f.setChunks("Data.IR", {2, 1, 3});
    sofa::SimpleFreeFieldHRIR file(write(f));
    EXPECT_EQ(file.GetDataIRChunks(), (std::vector<std::size_t>{2, 1, 3}));
    // Without an own _FillValue, the fill value reported is netCDF's default for doubles.
    EXPECT_EQ(file.GetDataFillValue("Data.IR"), 9.969209968386869e36);

    // Measurements 1 and 2, the right ear, samples 2 and 3: across chunks.
    std::vector<double> values(5, kSentinel);
    // Start {1, 1, 2} and count {2, 1, 2} give four values: 100 + 10 + 2 + 0.25 = 112.25, then
    // 113.25, 212.25 and 213.25; the fifth slot keeps kSentinel.
    ASSERT_TRUE(file.GetDataIR(values.data(), 3, 2, 4, {1, 1, 2}, {2, 1, 2}));
    EXPECT_EQ(values, (std::vector<double>{112.25, 113.25, 212.25, 213.25, kSentinel}));
    // A box reaching past the variable, or a wrong shape, reads nothing.
    EXPECT_FALSE(file.GetDataIR(values.data(), 3, 2, 4, {2, 0, 0}, {2, 1, 1}));
    // Sample start 3 plus count 2 reaches sample 5 of 4.
    EXPECT_FALSE(file.GetDataIR(values.data(), 3, 2, 4, {0, 0, 3}, {1, 1, 2}));
    // The box itself is in range, but the stated sample count 5 differs from the file's 4.
    EXPECT_FALSE(file.GetDataIR(values.data(), 3, 2, 5, {0, 0, 0}, {1, 1, 1}));
    EXPECT_EQ(values, (std::vector<double>{112.25, 113.25, 212.25, 213.25, kSentinel}));

    // Default storage is not chunked; an own _FillValue is the fill value.
    SofaFixture own;
    own.setNumber("Data.IR:_FillValue", -7.5);
    sofa::File plain(write(own));
    EXPECT_TRUE(plain.GetDataIRChunks().empty());
    EXPECT_EQ(plain.GetDataFillValue("Data.IR"), -7.5);
}

TEST_F(SofaRead, DataIROfAnotherShapeWritesNothing)
{
    // Every buffer is larger than the variable, so a wrong read would show.
    const std::string plain = write(SofaFixture());  // (4, 2, 8)
    struct Request
    {
        unsigned d1, d2, d3;
    };
    // Every request differs from (4, 2, 8); three of them, 4×8×2, 2×4×8 and 64×1×1, hold the same
    // 64 values, so the shape itself, not only the count, must match.
    for (const Request& q : {Request{4, 2, 7}, Request{4, 8, 2}, Request{2, 4, 8}, Request{5, 2, 8},
                             Request{4, 2, 9}, Request{64, 1, 1}})
    {
        SCOPED_TRACE(std::to_string(q.d1) + "x" + std::to_string(q.d2) + "x" + std::to_string(q.d3));
        sofa::File file(plain);
        std::vector<double> values(128, kSentinel);
        EXPECT_FALSE(file.GetDataIR(values.data(), q.d1, q.d2, q.d3));
        EXPECT_EQ(values, std::vector<double>(128, kSentinel));
    }

    // A float Data.IR, a missing Data.IR and a FIRE data type each refuse the read even at the
    // right shape.
    const std::vector<std::pair<const char*, std::function<void(SofaFixture&)>>> variants = {
        {"float", [](SofaFixture& f) { f.setType("Data.IR", ValueType::Float); }},
        {"absent", [](SofaFixture& f) { f.dropVariable("Data.IR"); }},
        {"FIRE layout", [](SofaFixture& f) { f.dataType = "FIRE"; }},
    };
    for (const auto& [name, edit] : variants)
    {
        SCOPED_TRACE(name);
        SofaFixture f;
        edit(f);
        sofa::File file(write(f));
        std::vector<double> values(128, kSentinel);
        EXPECT_FALSE(file.GetDataIR(values.data(), 4, 2, 8));
        EXPECT_EQ(values, std::vector<double>(128, kSentinel));
    }

    sofa::File file(plain);
    // A null buffer fails even when the shape matches.
    EXPECT_FALSE(file.GetDataIR(nullptr, 4, 2, 8));
}

// Data.Delay can be stored per measurement, as (M, R), or once, as two values; each reads only at
// its own shape.
TEST_F(SofaRead, DataDelayOfEitherShape)
{
    SofaFixture perMeasurement;
    perMeasurement.M = 3;
    perMeasurement.delays = { 1.5, -2, 0, 7, 240, 267.25 };
    // With one row per measurement, the three rows of two delays read back in stored order.
    perMeasurement.setShape("Data.Delay", { "M", "R" });
    sofa::SimpleFreeFieldHRIR rows(write(perMeasurement));
    std::vector<double> values(6, kSentinel);
    ASSERT_TRUE(rows.GetDataDelay(values.data(), 3, 2));
    EXPECT_EQ(values, perMeasurement.delays);
    std::vector<double> untouched(6, kSentinel);
    EXPECT_FALSE(rows.GetDataDelay(untouched.data(), 1, 2));
    // 2 × 3 holds the same six values as 3 × 2 yet is refused: rows and columns must match as
    // stored.
    EXPECT_FALSE(rows.GetDataDelay(untouched.data(), 2, 3));
    EXPECT_FALSE(rows.GetDataDelay(nullptr, 3, 2));
    EXPECT_EQ(untouched, std::vector<double>(6, kSentinel));

    SofaFixture single;
    single.delays = { 12.5, 3 };
    sofa::File one(write(single));
    std::vector<double> pair(2, kSentinel);
    // The fixture's single pair of delays reads only as 1 × 2; it is not repeated over the four
    // measurements.
    EXPECT_FALSE(one.GetDataDelay(pair.data(), 4, 2));
    ASSERT_TRUE(one.GetDataDelay(pair.data(), 1, 2));
    EXPECT_EQ(pair, single.delays);

    SofaFixture asFloat;
    asFloat.setType("Data.Delay", ValueType::Float);
    sofa::File floats(write(asFloat));
    EXPECT_FALSE(floats.GetDataDelay(pair.data(), 1, 2));
}

TEST_F(SofaRead, SourcePositionTypeAndUnits)
{
    {
        sofa::File file(write(SofaFixture()));
        sofa::CoordinateType type = sofa::UnknownCoordinates;
        sofa::UnitsType units = sofa::UnknownUnits;
        EXPECT_TRUE(file.GetSourcePosition(type, units));
        EXPECT_EQ(type, sofa::Spherical);
        EXPECT_EQ(units, sofa::SphericalUnits);
    }
    {
        SofaFixture f;
        f.cartesianSources();
        // "Meters" is one of the metre spellings ParseUnits accepts.
        f.sourceUnits = "Meters";
        sofa::File file(write(f));
        sofa::CoordinateType type = sofa::UnknownCoordinates;
        sofa::UnitsType units = sofa::UnknownUnits;
        EXPECT_TRUE(file.GetSourcePosition(type, units));
        EXPECT_EQ(type, sofa::Cartesian);
        EXPECT_EQ(units, sofa::Metre);
    }
    // Type names are case-sensitive and exact, so a capital letter or a trailing space fails.
    for (const char* badType : {"Cartesian", "spherical "})
    {
        SCOPED_TRACE(badType);
        SofaFixture f;
        f.sourceType = badType;
        sofa::File file(write(f));
        sofa::CoordinateType type = sofa::UnknownCoordinates;
        // units starts at Kelvin, not UnknownUnits, so a failed read that still wrote units would
        // show.
        sofa::UnitsType units = sofa::Kelvin;
        EXPECT_FALSE(file.GetSourcePosition(type, units));
        EXPECT_EQ(type, sofa::UnknownCoordinates);
        EXPECT_EQ(units, sofa::Kelvin);
    }
}

TEST_F(SofaRead, SourcePositionValues)
{
    SofaFixture f;
    f.M = 3;
    f.sourcePositions = {{10, 20, 1.5}, {30, -40, 2.0}, {350, 90, 1.0}};
    sofa::File file(write(f));
    // dims starts as {99} so the check shows the call replaces the contents rather than appending
    // to them.
    std::vector<std::size_t> dims = {99};
    file.GetVariableDimensions(dims, "SourcePosition");
    EXPECT_EQ(dims, (std::vector<std::size_t>{3, 3}));
    std::vector<double> values(9, kSentinel);
    ASSERT_TRUE(file.GetSourcePosition(values.data(), 3, 3));
    EXPECT_EQ(values, (std::vector<double>{10, 20, 1.5, 30, -40, 2.0, 350, 90, 1.0}));

    std::vector<double> untouched(32, kSentinel);
    EXPECT_FALSE(file.GetSourcePosition(untouched.data(), 1, 3));
    EXPECT_FALSE(file.GetSourcePosition(untouched.data(), 3, 4));
    // 9 × 1 holds the same nine values as 3 × 3 and is still refused.
    EXPECT_FALSE(file.GetSourcePosition(untouched.data(), 9, 1));
    EXPECT_FALSE(file.GetSourcePosition(nullptr, 3, 3));
    EXPECT_EQ(untouched, std::vector<double>(32, kSentinel));
}

TEST_F(SofaRead, SourcePositionSingleRowAndThreeDimensions)
{
    {
        SofaFixture f;
        f.singleSourcePosition();
        f.sourcePositions = {{90, 0, 1}};
        sofa::File file(write(f));
        std::vector<std::size_t> dims;
        file.GetVariableDimensions(dims, "SourcePosition");
        EXPECT_EQ(dims, (std::vector<std::size_t>{1, 3}));
        std::vector<double> values(3, kSentinel);
        ASSERT_TRUE(file.GetSourcePosition(values.data(), 1, 3));
        EXPECT_EQ(values, (std::vector<double>{90, 0, 1}));
    }
    {
        SofaFixture f;
        // SourcePosition with a third dimension, (M, C, I), is refused as a whole even though a 4
        // × 3 request matches its first two.
        f.setShape("SourcePosition", {"M", "C", "I"});
        sofa::File file(write(f));
        std::vector<double> values(12, kSentinel);
        EXPECT_FALSE(file.GetSourcePosition(values.data(), 4, 3));
        EXPECT_EQ(values, std::vector<double>(12, kSentinel));
    }
}

TEST_F(SofaRead, VariableDimensions)
{
    sofa::File file(write(SofaFixture()));
    std::vector<std::size_t> dims;
    file.GetVariableDimensions(dims, "Data.IR");
    EXPECT_EQ(dims, (std::vector<std::size_t>{4, 2, 8}));
    file.GetVariableDimensions(dims, "ReceiverPosition");
    EXPECT_EQ(dims, (std::vector<std::size_t>{2, 3, 1}));
    // Names are case-sensitive; an unknown name leaves dims empty, clearing the {2, 3, 1} from the
    // call before.
    file.GetVariableDimensions(dims, "data.ir");
    EXPECT_TRUE(dims.empty());
}

TEST_F(SofaRead, TextValuesAreTheStoredCharacters)
{
    SofaFixture f;
    // The four characters include two NULs, and all four come back.
    f.setText("Comment", std::string("a\0b\0", 4));
    f.setString("History", "kept elsewhere");
    f.setNumber("Origin", 2.0);
    f.setText("References", "");
    AttributeProbe file(write(f));
    EXPECT_EQ(file.GetAttributeText("Comment"), std::string("a\0b\0", 4));
    EXPECT_EQ(file.GetAttributeText("Conventions"), "SOFA");
    // History, written with setString instead of setText, and the numeric Origin both read as
    // empty text, though HasAttribute below still finds both.
    EXPECT_EQ(file.GetAttributeText("History"), "");
    EXPECT_EQ(file.GetAttributeText("Origin"), "");
    EXPECT_EQ(file.GetAttributeText("References"), "");
    // Attribute names are case-sensitive.
    EXPECT_EQ(file.GetAttributeText("conventions"), "");
    EXPECT_EQ(file.GetAttributeText("Absent"), "");
    EXPECT_TRUE(file.HasAttribute(sofa::kHistory));
    EXPECT_TRUE(file.HasAttribute(sofa::kOrigin));
    EXPECT_FALSE(file.HasAttribute(sofa::kRoomLocation));
}

TEST_F(SofaRead, OpenFailuresRaiseTheNetCDFException)
{
    EXPECT_THROW(sofa::File(dir.file("absent.sofa")), netCDF::exceptions::NcException);
    const std::string text = dir.file("text.sofa");
    std::ofstream(text) << "not a netCDF file\n";
    // Braces matter here: with parentheses the statement would declare a variable named text
    // instead of constructing from it.
    EXPECT_THROW(sofa::SimpleFreeFieldHRIR{text}, netCDF::exceptions::NcException);
}

TEST(SofaVocabulary, AttributeNames)
{
    EXPECT_EQ(sofa::AttributeName(sofa::kConventions), "Conventions");
    EXPECT_EQ(sofa::AttributeName(sofa::kSOFAConventionsVersion), "SOFAConventionsVersion");
    EXPECT_EQ(sofa::AttributeName(sofa::kLicense), "License");
    EXPECT_EQ(sofa::AttributeName(sofa::kApplicationName), "ApplicationName");
    EXPECT_EQ(sofa::AttributeName(sofa::kListenerShortName), "ListenerShortName");
    EXPECT_EQ(sofa::AttributeName(sofa::kEmitterDescription), "EmitterDescription");
    // The count enumerator kNumAttributeTypes has no name.
    EXPECT_EQ(sofa::AttributeName(sofa::kNumAttributeTypes), "");
}

TEST(SofaVocabulary, Units)
{
    // Unit words match without regard to case, singular or plural, in both metre and meter
    // spellings; abbreviations, surrounding spaces, embedded NULs, semicolons, a spaced comma,
    // mixed singular and plural degrees, mixed separators or a missing third part all give
    // UnknownUnits.
    const std::vector<std::pair<std::string, sofa::UnitsType>> table = {
        {"metre", sofa::Metre},
        {"METRES", sofa::Metre},
        {"Meter", sofa::Metre},
        {"meters", sofa::Metre},
        {"cubic metres", sofa::CubicMetre},
        {"Cubic Meter", sofa::CubicMetre},
        {"hertz", sofa::Hertz},
        {"HeRtZ", sofa::Hertz},
        {"samples", sofa::Samples},
        {"kelvin", sofa::Kelvin},
        {"Degrees Kelvin", sofa::Kelvin},
        {"degree kelvin", sofa::Kelvin},
        {"", sofa::UnknownUnits},
        {"Hz", sofa::UnknownUnits},
        {"m", sofa::UnknownUnits},
        {"metre ", sofa::UnknownUnits},
        {std::string("hertz\0", 6), sofa::UnknownUnits},
        {"degree, degrees, metre", sofa::UnknownUnits},
        {"degree; degree; metre", sofa::UnknownUnits},
        {"degree , degree , metre", sofa::UnknownUnits},
        {"degree, degree", sofa::UnknownUnits},
        {"degree,degree, metre", sofa::UnknownUnits},
    };
    for (const auto& [text, units] : table)
        EXPECT_EQ(sofa::ParseUnits(text), units) << '"' << text << '"';

    // Three degree forms × three separators × four metre forms make 36 texts, each using one
    // degree word and one separator twice, and all read as SphericalUnits.
    for (const char* degree : {"degree", "degrees", "DEGREES"})
        for (const char* separator : {", ", ",", " "})
            for (const char* metre : {"meter", "metre", "metres", "Meters"})
            {
                const std::string text = std::string(degree) + separator + degree + separator + metre;
                EXPECT_EQ(sofa::ParseUnits(text), sofa::SphericalUnits) << text;
            }
}

// Unlike units, coordinate types match only in exact lower case.
TEST(SofaVocabulary, CoordinateTypes)
{
    EXPECT_EQ(sofa::ParseCoordinateType("cartesian"), sofa::Cartesian);
    EXPECT_EQ(sofa::ParseCoordinateType("spherical"), sofa::Spherical);
    EXPECT_EQ(sofa::ParseCoordinateType("Cartesian"), sofa::UnknownCoordinates);
    EXPECT_EQ(sofa::ParseCoordinateType("SPHERICAL"), sofa::UnknownCoordinates);
    EXPECT_EQ(sofa::ParseCoordinateType(std::string("cartesian\0", 10)), sofa::UnknownCoordinates);
    EXPECT_EQ(sofa::ParseCoordinateType(""), sofa::UnknownCoordinates);
}

} // namespace
