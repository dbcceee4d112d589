#pragma once

// Data.IR read slab by slab, following the file's chunks: every value is
// checked, and only the responses of the measurements that the conversion
// uses are kept, so that memory follows the set written rather than the file.

#include "convert/SampleBlock.h"
#include "sofa/sofafile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The kept measurements' responses as 32-bit floats (rounded as a cast rounds).
struct KeptResponses
{
    std::size_t samples = 0;
    std::vector<std::int32_t> row;  // per measurement: its row in values, or -1 when not kept
    Block<float> values;            // per row: the left response, then the right

    // Room for the given measurements (any order, repeats allowed) of M, with
    // samples per response, zeroed.
    void keep(std::size_t M, std::size_t samplesPerResponse, const std::vector<std::int32_t>& measurements);

    // Measurement m must be kept; receiver 0 is the left ear.
    const float* of(std::size_t m, std::size_t receiver) const
    {
        return values.data() + (static_cast<std::size_t>(row[m]) * 2 + receiver) * samples;
    }
};

// The fewest samples a response may have, whatever its form: the shortest
// real transform; a shorter response carries neither a spectral shape nor a
// delay (measured sets hold 128 to 8192 samples and more).
constexpr std::int32_t kShortestResponse = 4;

// Why responses of the given length (below kShortestResponse) are refused:
// one line, no line end.
std::string tooShortReason(std::size_t samples);

struct ResponseRead
{
    enum Result
    {
        read,
        wrongShape,     // Data.IR is not a double variable of shape (M, 2, N)
        invalidValues,  // a value beyond the 32-bit float range, or NaN
        fillValue,      // the fill value: never written
        abandoned
    };
    Result result = read;
    // With invalidValues and fillValue: the lowest measurement holding such a
    // value (every measurement is checked, kept or not). fillValue is the
    // result when that measurement holds the fill value.
    std::int32_t measurement = 0;
    // The variable that holds the fault: Data.IR, or for spectra Data.Real or Data.Imag.
    const char* variable = "Data.IR";
};

// Whole measurements as they are read: count of them from first on, each its
// left then its right response of N values (rounded to floats).
using MeasurementsRead = std::function<void(std::size_t first, std::size_t count, const float* values)>;

// Reads all of Data.IR, of shape (M, 2, N) (a size the caller has bounded),
// slab by slab on the calling thread, asking shouldAbandon (when set) before
// each slab. chooseKept gives the measurements to keep (any order, repeats
// allowed) or false when the reading must be abandoned; it is called once,
// after the first slab has been read, so that the choice may be made
// meanwhile (for a common set the first slab is all of it). The fill value is
// Data.IR's own (see GetDataFillValue) unless it is zero, which is an
// ordinary sample. netCDF errors leave as its exceptions. observe, when set,
// sees every measurement once, in order: from each slab when the file's
// chunks hold whole measurements, else in a second pass once all is read
// and checked (see observeSplitMeasurements).
ResponseRead readResponses(const sofa::File& file, std::int32_t M, std::int32_t N,
                           const std::function<bool(std::vector<std::int32_t>&)>& chooseKept,
                           const std::function<bool()>& shouldAbandon, KeptResponses& kept,
                           const MeasurementsRead& observe = {});

// Whether values equal to a variable's fill value were never written: not
// when it is zero, an ordinary sample.
inline bool fillMarksUnwritten(double fillValue)
{
    return fillValue != 0.0;
}

// The lowest of M measurements (perMeasurement values each) that holds the
// fill value (see fillMarksUnwritten), or M.
std::size_t firstFilled(const double* values, std::size_t M, std::size_t perMeasurement, double fillValue);

// The given measurements' responses out of all M (left then right, samples
// each), as KeptResponses holds them.
void keepResponses(const double* all, std::size_t M, std::size_t samples, const std::vector<std::int32_t>& measurements,
                   KeptResponses& kept);
