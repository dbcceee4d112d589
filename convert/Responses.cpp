#include "convert/Responses.h"

#include "messages/FormatString.h"


#include <algorithm>
#include <array>

namespace
{

static_assert(sizeof(std::size_t) >= 8, "M * 2 * N (each below 2^31) must fit a size_t");

constexpr std::size_t kDims = 3;  // measurement, receiver, sample
using Box = std::array<std::size_t, kDims>;

// Values read at once: 8 MiB of doubles.
constexpr std::size_t kSlabValues = std::size_t(1) << 20;

std::size_t product(const Box& b)
{
    return b[0] * b[1] * b[2];
}

// The lengths of the box read at once, or in pieces when it is one chunk
// larger than kSlabValues. Chunked: whole chunks, so that each is
// decompressed once; as many as fit kSlabValues, the faster dimensions filled
// first; at least one chunk. Contiguous: whole measurements.
Box boxShape(const Box& dims, const std::vector<std::size_t>& chunks)
{
    Box shape = dims;
    if (chunks.size() != kDims)
    {
        shape[0] = std::clamp<std::size_t>(kSlabValues / (dims[1] * dims[2]), 1, dims[0]);
        return shape;
    }
    for (std::size_t i = 0; i < kDims; ++i)
        shape[i] = std::clamp<std::size_t>(chunks[i], 1, dims[i]);
    for (std::size_t i = kDims; i-- > 0;)
    {
        const std::size_t others = product(shape) / shape[i];
        const std::size_t fitting = kSlabValues / others / shape[i];  // whole chunks along i
        if (fitting <= 1)
            break;
        const std::size_t grown = std::min(dims[i], fitting * shape[i]);
        const bool whole = grown == dims[i];
        shape[i] = grown;
        if (!whole)
            break;
    }
    return shape;
}

// Measurements held at once for observe when the chunks split them: 16 MiB.
constexpr std::size_t kObservedValues = std::size_t(1) << 22;

// observe for chunks that split measurements: a second pass over Data.IR in
// groups of whole measurements, each group read box by box into floats. A
// group holds at most kObservedValues (a whole row of chunks would hold the
// chunks' share of Data.IR: hundreds of MiB for large sets); each chunk is
// decompressed once per group that it spans. False when abandoned.
bool observeSplitMeasurements(const sofa::File& file, const Box& dims, const Box& shape, std::size_t pieceRows,
                              bool inPieces, SampleBlock& slab, const MeasurementsRead& observe,
                              const std::function<bool()>& shouldAbandon)
{
    const std::size_t perMeasurement = dims[1] * dims[2];
    const std::size_t groupRows = std::clamp<std::size_t>(kObservedValues / perMeasurement, 1, shape[0]);
    const Block<float> group(groupRows * perMeasurement);
    for (std::size_t block = 0; block < dims[0]; block += shape[0])
        for (std::size_t g = block; g < std::min(block + shape[0], dims[0]); g += groupRows)
        {
            const std::size_t rows = std::min({ groupRows, block + shape[0] - g, dims[0] - g });
            Box start{};
            for (start[1] = 0; start[1] < dims[1]; start[1] += shape[1])
                for (start[2] = 0; start[2] < dims[2]; start[2] += shape[2])
                {
                    if (inPieces)
                        file.SetDataIRChunkCache(product(shape) * sizeof(double));
                    for (std::size_t first = g; first < g + rows; first += pieceRows)
                    {
                        if (shouldAbandon && shouldAbandon())
                            return false;
                        const Box count{std::min(pieceRows, g + rows - first), std::min(shape[1], dims[1] - start[1]),
                                        std::min(shape[2], dims[2] - start[2])};
                        const std::size_t starts[kDims] = {first, start[1], start[2]};
                        const std::size_t counts[kDims] = {count[0], count[1], count[2]};
                        if (!file.GetDataIR(slab.data(), static_cast<unsigned>(dims[0]), 2,
                                            static_cast<unsigned>(dims[2]), starts, counts))
                            return true;  // the first pass read it: not met
                        for (std::size_t i = 0; i < count[0]; ++i)
                            for (std::size_t r = 0; r < count[1]; ++r)
                                toFloats(&slab[(i * count[1] + r) * count[2]], count[2],
                                         group.data() + (first - g + i) * perMeasurement + (start[1] + r) * dims[2]
                                             + start[2]);
                    }
                }
            observe(g, rows, group.data());
        }
    return true;
}

} // namespace

std::string tooShortReason(std::size_t samples)
{
    return formatString("responses of %zu samples, fewer than %d: too short for a spectral shape or a delay", samples,
                        kShortestResponse);
}

void KeptResponses::keep(std::size_t M, std::size_t samplesPerResponse, const std::vector<std::int32_t>& measurements)
{
    samples = samplesPerResponse;
    row.assign(M, -1);
    for (std::int32_t m : measurements)
        row[static_cast<std::size_t>(m)] = 0;
    std::int32_t rows = 0;
    for (std::int32_t& r : row)
        if (r == 0)
            r = rows++;
    values = Block<float>(static_cast<std::size_t>(rows) * 2 * samples);
}

void keepResponses(const double* all, std::size_t M, std::size_t samples, const std::vector<std::int32_t>& measurements,
                   KeptResponses& kept)
{
    kept.keep(M, samples, measurements);
    for (std::size_t m = 0; m < M; ++m)
        if (kept.row[m] >= 0)
            toFloats(all + m * 2 * samples, 2 * samples, kept.values.data() + static_cast<std::size_t>(kept.row[m]) * 2 * samples);
}

std::size_t firstFilled(const double* values, std::size_t M, std::size_t perMeasurement, double fillValue)
{
    if (!fillMarksUnwritten(fillValue))
        return M;
    for (std::size_t m = 0; m < M; ++m)
        if (findFaults(values + m * perMeasurement, perMeasurement, true, fillValue).fill)
            return m;
    return M;
}

ResponseRead readResponses(const sofa::File& file, std::int32_t M, std::int32_t N,
                           const std::function<bool(std::vector<std::int32_t>&)>& chooseKept,
                           const std::function<bool()>& shouldAbandon, KeptResponses& kept,
                           const MeasurementsRead& observe)
{
    returnLargeBlocksAtOnce();
    const Box dims{static_cast<std::size_t>(M), 2, static_cast<std::size_t>(N)};
    const std::size_t perMeasurement = dims[1] * dims[2];
    const std::vector<std::size_t> chunks = file.GetDataIRChunks();
    const Box shape = boxShape(dims, chunks);
    // A chunk larger than a slab is read in pieces of whole measurements from
    // the library's cache, which holds that chunk alone: set anew before each
    // chunk, it lets the previous one go before the next is decompressed (a
    // whole read would hold a third copy). Smaller chunks are read whole and
    // need no cache.
    const bool inPieces = !chunks.empty() && product(shape) > kSlabValues;
    const std::size_t pieceRows =
        inPieces ? std::clamp<std::size_t>(kSlabValues / (shape[1] * shape[2]), 1, shape[0]) : shape[0];
    if (!chunks.empty())
        file.SetDataIRChunkCache(0);
    const double fillValue = file.GetDataFillValue("Data.IR");
    const bool lookForFill = fillMarksUnwritten(fillValue);

    bool chosen = false;
    const auto choose = [&]() {
        std::vector<std::int32_t> measurements;
        if (!chooseKept(measurements))
            return false;
        kept.keep(dims[0], dims[2], measurements);
        chosen = true;
        return true;
    };
    ResponseRead outcome;

    SampleBlock slab(pieceRows * shape[1] * shape[2]);
    const bool wholeMeasurements = shape[1] == dims[1] && shape[2] == dims[2];
    const Block<float> observed(observe && wholeMeasurements ? slab.size() : 0);
    Box start{};
    for (start[0] = 0; start[0] < dims[0]; start[0] += shape[0])
    {
        // The lowest measurement of this row of boxes holding a fault, and
        // whether it holds the fill value (the rows before were clean).
        std::size_t faulty = dims[0];
        bool faultyFill = false;
        for (start[1] = 0; start[1] < dims[1]; start[1] += shape[1])
            for (start[2] = 0; start[2] < dims[2]; start[2] += shape[2])
            {
                const std::size_t boxRows = std::min(shape[0], dims[0] - start[0]);
                if (inPieces)
                    file.SetDataIRChunkCache(product(shape) * sizeof(double));
                for (std::size_t first = start[0]; first < start[0] + boxRows; first += pieceRows)
                {
                    if (shouldAbandon && shouldAbandon())
                    {
                        outcome.result = ResponseRead::abandoned;
                        return outcome;
                    }
                    const Box count{std::min(pieceRows, start[0] + boxRows - first),
                                    std::min(shape[1], dims[1] - start[1]), std::min(shape[2], dims[2] - start[2])};
                    const std::size_t starts[kDims] = {first, start[1], start[2]};
                    const std::size_t counts[kDims] = {count[0], count[1], count[2]};
                    if (!file.GetDataIR(slab.data(), static_cast<unsigned>(dims[0]), 2,
                                        static_cast<unsigned>(dims[2]), starts, counts))
                    {
                        outcome.result = ResponseRead::wrongShape;
                        return outcome;
                    }
                    if (findFaults(slab.data(), product(count), lookForFill, fillValue).any())
                        for (std::size_t i = 0; i < count[0] && first + i <= faulty; ++i)
                            for (std::size_t r = 0; r < count[1]; ++r)
                            {
                                const SampleFaults f = findFaults(&slab[(i * count[1] + r) * count[2]], count[2],
                                                                  lookForFill, fillValue);
                                if (!f.any())
                                    continue;
                                faultyFill = (first + i == faulty && faultyFill) || f.fill;
                                faulty = first + i;
                            }

                    if (observe && wholeMeasurements)
                    {
                        toFloats(slab.data(), product(count), observed.data());
                        observe(first, count[0], observed.data());
                    }
                    if (!chosen && !choose())
                    {
                        outcome.result = ResponseRead::abandoned;
                        return outcome;
                    }
                    for (std::size_t i = 0; i < count[0]; ++i)
                    {
                        const std::size_t m = first + i;
                        if (kept.row[m] < 0)
                            continue;
                        float* row = kept.values.data() + static_cast<std::size_t>(kept.row[m]) * perMeasurement;
                        for (std::size_t r = 0; r < count[1]; ++r)
                            toFloats(&slab[(i * count[1] + r) * count[2]], count[2],
                                     row + (start[1] + r) * dims[2] + start[2]);
                    }
                }
            }
        if (faulty < dims[0])
        {
            outcome.result = faultyFill ? ResponseRead::fillValue : ResponseRead::invalidValues;
            outcome.measurement = static_cast<std::int32_t>(faulty);
            return outcome;
        }
    }
    if (observe && !wholeMeasurements
        && !observeSplitMeasurements(file, dims, shape, pieceRows, inPieces, slab, observe, shouldAbandon))
        outcome.result = ResponseRead::abandoned;
    if (inPieces)
        file.SetDataIRChunkCache(0);  // the last chunk
    return outcome;
}
