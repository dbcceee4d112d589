#include "convert/Resample.h"

#include "convert/SharedWork.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>

namespace
{
// How far the resampling filter reaches on either side of a sample, in samples
// at the lower of the two rates: beyond about 110 its response stays below
// -140 dB (the high-quality recipe, every ratio between 8 and 192 kHz).
constexpr double kFilterReach = 128.0;

// Input samples per stream of rows: the stream's start and flush cost about
// as much as one row, so many rows share one.
constexpr std::size_t kStreamSamples = std::size_t(1) << 16;

// Output samples taken from the resampler per call.
constexpr std::size_t kOutputChunk = 4096;

// Rows go through one stream end to end, each followed by silence longer than
// the filter's reach, so that none hears its neighbours: each comes out as it
// would alone. Row i starts at input sample leadIn + i * stride, which the
// rates map onto output sample leadOut + i * strideOut exactly when leadIn and
// stride are multiples of the input's period (whole rates). The lead-in of
// silence keeps the rows from a stream's first few output samples, which
// differ from the filter's (by up to -55 dB: the library's start). Otherwise
// each row is a stream of its own, from its start (output and input cannot be
// aligned after a lead-in).
struct Layout
{
    std::size_t stride = 0;     // input samples from one row's start to the next
    std::size_t strideOut = 0;  // output samples from one row's start to the next
    std::size_t rowsPerStream = 1;
    std::size_t leadIn = 0;     // input samples of silence before the first row
    std::size_t leadOut = 0;    // the output samples they become
};

Layout layoutOf(const RateChange& change)
{
    const auto gap = static_cast<std::size_t>(std::ceil(kFilterReach * std::max(1.0, change.from / change.to)));
    const std::size_t span = change.samplesIn + gap;
    Layout layout;
    layout.stride = span;
    layout.strideOut = std::max(change.samplesOut, static_cast<std::size_t>(std::ceil(span * change.ratio())));
    if (change.from == std::floor(change.from) && change.from < 2147483648.0)
    {
        const auto from = static_cast<std::int64_t>(change.from);
        const auto to = static_cast<std::int64_t>(change.to);
        const std::int64_t common = std::gcd(from, to);
        const auto period = static_cast<std::size_t>(from / common);
        const auto periodOut = static_cast<std::size_t>(to / common);
        const std::size_t stride = (span + period - 1) / period * period;
        if (stride <= 2 * span)  // a short period: little silence added
        {
            layout.stride = stride;
            layout.strideOut = stride / period * periodOut;
            layout.rowsPerStream = std::max<std::size_t>(1, kStreamSamples / stride);
            layout.leadIn = (gap + period - 1) / period * period;
            layout.leadOut = layout.leadIn / period * periodOut;
        }
    }
    return layout;
}

struct SoxrDeleter
{
    void operator()(soxr* resampler) const { soxr_delete(resampler); }
};
using Resampler = std::unique_ptr<soxr, SoxrDeleter>;

Resampler makeResampler(const RateChange& change, std::string& error)
{
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    io.scale = change.from / change.to;  // a filter's gain is the sum of its samples
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ | SOXR_LINEAR_PHASE, SOXR_ROLLOFF_SMALL);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t failure = nullptr;
    Resampler resampler(soxr_create(change.from, change.to, 1, &failure, &io, &quality, &runtime));
    if (failure != nullptr || !resampler)
    {
        error = soxr_strerror(failure);
        resampler.reset();
    }
    return resampler;
}

// One stream of rows through a resampler of its own worker.
class Stream
{
public:
    Stream(const RateChange& change, const Layout& layout, const double* in, double* out)
        : change(change), layout(layout), in(in), out(out),
          silence(std::max(layout.stride - change.samplesIn, layout.leadIn), 0.0),
          chunk(kOutputChunk)
    {
    }

    // rows[0 .. count) through resampler, fresh; false with error on failure.
    bool run(soxr_t resampler, const std::size_t* rows, std::size_t count, std::string& error)
    {
        this->rows = rows;
        this->count = count;
        produced = 0;
        skip = layout.leadOut;
        soxr_error_t failure = soxr_clear(resampler);
        if (layout.leadIn > 0)
            failure = feed(resampler, silence.data(), layout.leadIn);
        for (std::size_t i = 0; i < count && failure == nullptr; ++i)
        {
            failure = feed(resampler, in + rows[i] * change.samplesIn, change.samplesIn);
            if (failure == nullptr)
                failure = feed(resampler, silence.data(), layout.stride - change.samplesIn);
        }
        for (std::size_t done = 1; failure == nullptr && done != 0;)
        {
            failure = soxr_process(resampler, nullptr, 0, nullptr, chunk.data(), chunk.size(), &done);
            take(done);
        }
        if (failure != nullptr)
            error = failure;
        return failure == nullptr;
    }

private:
    soxr_error_t feed(soxr_t resampler, const double* samples, std::size_t n)
    {
        while (n > 0)
        {
            std::size_t used = 0, done = 0;
            const soxr_error_t failure =
                soxr_process(resampler, samples, n, &used, chunk.data(), chunk.size(), &done);
            if (failure != nullptr)
                return failure;
            if (used == 0 && done == 0)
                return "the resampler took no input";
            take(done);
            samples += used;
            n -= used;
        }
        return nullptr;
    }

    // The next n output samples (in chunk) into the windows of their rows.
    void take(std::size_t n)
    {
        const double* from = chunk.data();
        const std::size_t skipped = std::min(n, skip);
        from += skipped;
        n -= skipped;
        skip -= skipped;
        while (n > 0)
        {
            const std::size_t row = produced / layout.strideOut;
            const std::size_t offset = produced % layout.strideOut;
            const std::size_t run = std::min(n, layout.strideOut - offset);
            if (row < count && offset < change.samplesOut)
                std::memcpy(out + rows[row] * change.samplesOut + offset, from,
                            std::min(run, change.samplesOut - offset) * sizeof(double));
            from += run;
            produced += run;
            n -= run;
        }
    }

    const RateChange& change;
    const Layout& layout;
    const double* const in;
    double* const out;
    const std::vector<double> silence;
    std::vector<double> chunk;
    const std::size_t* rows = nullptr;
    std::size_t count = 0;
    std::size_t skip = 0;      // output samples of the lead-in still to come
    std::size_t produced = 0;  // output samples of this stream's rows so far
};
} // namespace

RateChange planRateChange(double from, std::size_t samples, std::int32_t outputRate)
{
    RateChange change;
    change.from = from;
    change.to = outputRate > 0 ? outputRate : from;
    change.samplesIn = samples;
    change.samplesOut = samples;
    if (change.changes())
    {
        // Whole rates exactly; others as the quotient of doubles rounds.
        if (from == std::floor(from) && from < 2147483648.0)
        {
            const auto period = static_cast<std::uint64_t>(from);
            const std::uint64_t scaled = static_cast<std::uint64_t>(samples) * static_cast<std::uint64_t>(outputRate);
            change.samplesOut = static_cast<std::size_t>((scaled + period - 1) / period);
        }
        else
            change.samplesOut = static_cast<std::size_t>(std::ceil(static_cast<double>(samples) * change.ratio()));
    }
    return change;
}

bool resampleResponses(const RateChange& change, const double* in, double* out, const std::vector<std::size_t>& rows,
                       bool shareCores, const std::function<bool()>& shouldStop, std::string& error)
{
    const Layout layout = layoutOf(change);
    const std::size_t streams = (rows.size() + layout.rowsPerStream - 1) / layout.rowsPerStream;
    struct Worker
    {
        Resampler resampler;
        std::unique_ptr<Stream> stream;
        std::string error;
    };
    Worker workers[2];
    const auto item = [&](std::size_t s, int w) {
        Worker& worker = workers[w];
        if (!worker.resampler)
        {
            worker.resampler = makeResampler(change, worker.error);
            if (!worker.resampler)
                return false;
            worker.stream = std::make_unique<Stream>(change, layout, in, out);
        }
        const std::size_t first = s * layout.rowsPerStream;
        const std::size_t count = std::min(layout.rowsPerStream, rows.size() - first);
        return worker.stream->run(worker.resampler.get(), rows.data() + first, count, worker.error);
    };
    const SharedWorkResult result = shareWork(streams, shareCores, item, shouldStop);
    if (result.failed < streams)
        error = !workers[0].error.empty() ? workers[0].error : workers[1].error;
    return !result.stopped && result.failed == streams;
}
