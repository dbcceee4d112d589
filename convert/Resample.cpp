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

// Output samples taken from the resampler per call, per channel.
constexpr std::size_t kOutputChunk = 4096;

// Responses resampled side by side, each in a channel of its own: the
// channels of a resampler share its filter (whose design costs more than a
// few responses' resampling) and nothing else, so no response hears another.
constexpr std::size_t kChannels = 32;

// Each group of responses is a stream of its own (the resampler cleared
// before it): a lead-in of silence, the responses, silence longer than the
// filter's reach, then the flush. The lead-in keeps the responses from a
// stream's first few output samples, which differ from the filter's (by up to
// -55 dB: the library's start); its input samples map onto output samples
// exactly when it is a multiple of the input's period (whole rates), and only
// a short period allows one.
struct Layout
{
    std::size_t gap = 0;      // input samples of silence after the responses
    std::size_t leadIn = 0;   // input samples of silence before them
    std::size_t leadOut = 0;  // the output samples they become
};

Layout layoutOf(const RateChange& change)
{
    Layout layout;
    layout.gap = static_cast<std::size_t>(std::ceil(kFilterReach * std::max(1.0, change.from / change.to)));
    if (change.from == std::floor(change.from) && change.from < 2147483648.0)
    {
        const auto from = static_cast<std::int64_t>(change.from);
        const auto to = static_cast<std::int64_t>(change.to);
        const std::int64_t common = std::gcd(from, to);
        const auto period = static_cast<std::size_t>(from / common);
        const auto periodOut = static_cast<std::size_t>(to / common);
        const std::size_t leadIn = (layout.gap + period - 1) / period * period;
        if (leadIn <= 2 * layout.gap + change.samplesIn)  // a short period: little silence added
        {
            layout.leadIn = leadIn;
            layout.leadOut = leadIn / period * periodOut;
        }
    }
    return layout;
}

struct SoxrDeleter
{
    void operator()(soxr* resampler) const { soxr_delete(resampler); }
};
using Resampler = std::unique_ptr<soxr, SoxrDeleter>;

Resampler makeResampler(const RateChange& change, std::size_t channels, std::string& error)
{
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_S, SOXR_FLOAT64_S);
    io.scale = change.from / change.to;  // a filter's gain is the sum of its samples
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ | SOXR_LINEAR_PHASE, SOXR_ROLLOFF_SMALL);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t failure = nullptr;
    Resampler resampler(
        soxr_create(change.from, change.to, static_cast<unsigned>(channels), &failure, &io, &quality, &runtime));
    if (failure != nullptr || !resampler)
    {
        error = soxr_strerror(failure);
        resampler.reset();
    }
    return resampler;
}

// Groups of responses, one per channel, through a resampler of its own worker.
class Stream
{
public:
    Stream(const RateChange& change, const Layout& layout, std::size_t channels, const double* in, double* out)
        : change(change), layout(layout), channels(channels), in(in), out(out),
          silence(std::max(layout.gap, layout.leadIn), 0.0), chunk(channels * kOutputChunk), inputs(channels),
          outputs(channels)
    {
        for (std::size_t c = 0; c < channels; ++c)
            outputs[c] = chunk.data() + c * kOutputChunk;
    }

    // rows[0 .. count) (count at most channels) into their rows of out,
    // through resampler cleared; false with error on failure.
    bool run(soxr_t resampler, const std::size_t* rows, std::size_t count, std::string& error)
    {
        this->rows = rows;
        this->count = count;
        produced = 0;
        skip = layout.leadOut;
        soxr_error_t failure = soxr_clear(resampler);
        if (failure == nullptr)
            failure = feed(resampler, false, layout.leadIn);
        if (failure == nullptr)
            failure = feed(resampler, true, change.samplesIn);
        if (failure == nullptr)
            failure = feed(resampler, false, layout.gap);
        for (std::size_t done = 1; failure == nullptr && done != 0;)
        {
            failure = soxr_process(resampler, nullptr, 0, nullptr, outputs.data(), kOutputChunk, &done);
            take(done);
        }
        if (failure != nullptr)
            error = failure;
        return failure == nullptr;
    }

private:
    // n samples of every channel: the responses' (from their first), or
    // silence; channels beyond count hear silence throughout.
    soxr_error_t feed(soxr_t resampler, bool responses, std::size_t n)
    {
        const std::size_t most = responses && count == channels ? n : silence.size();
        for (std::size_t fed = 0; fed < n;)
        {
            for (std::size_t c = 0; c < channels; ++c)
                inputs[c] = responses && c < count ? in + rows[c] * change.samplesIn + fed : silence.data();
            std::size_t used = 0, done = 0;
            const soxr_error_t failure = soxr_process(resampler, inputs.data(), std::min(n - fed, most), &used,
                                                      outputs.data(), kOutputChunk, &done);
            if (failure != nullptr)
                return failure;
            if (used == 0 && done == 0)
                return "the resampler took no input";
            take(done);
            fed += used;
        }
        return nullptr;
    }

    // The next n output samples of each channel: after the lead-in's, the
    // response's first samplesOut.
    void take(std::size_t n)
    {
        const std::size_t skipped = std::min(n, skip);
        skip -= skipped;
        n -= skipped;
        const std::size_t kept = produced < change.samplesOut ? std::min(n, change.samplesOut - produced) : 0;
        for (std::size_t c = 0; c < count && kept > 0; ++c)
            std::memcpy(out + rows[c] * change.samplesOut + produced, outputs[c] + skipped, kept * sizeof(double));
        produced += n;
    }

    const RateChange& change;
    const Layout& layout;
    const std::size_t channels;
    const double* const in;
    double* const out;
    const std::vector<double> silence;
    std::vector<double> chunk;            // kOutputChunk samples per channel
    std::vector<const double*> inputs;    // per channel
    std::vector<double*> outputs;         // per channel, in chunk
    const std::size_t* rows = nullptr;
    std::size_t count = 0;
    std::size_t skip = 0;      // output samples of the lead-in still to come
    std::size_t produced = 0;  // output samples of the responses so far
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
    const std::size_t channels = std::max<std::size_t>(1, std::min(kChannels, rows.size()));
    const std::size_t groups = (rows.size() + channels - 1) / channels;
    struct Worker
    {
        Resampler resampler;
        std::unique_ptr<Stream> stream;
        std::string error;
    };
    Worker workers[2];
    const auto item = [&](std::size_t g, int w) {
        Worker& worker = workers[w];
        if (!worker.resampler)
        {
            worker.resampler = makeResampler(change, channels, worker.error);
            if (!worker.resampler)
                return false;
            worker.stream = std::make_unique<Stream>(change, layout, channels, in, out);
        }
        const std::size_t first = g * channels;
        return worker.stream->run(worker.resampler.get(), rows.data() + first, std::min(channels, rows.size() - first),
                                  worker.error);
    };
    const SharedWorkResult result = shareWork(groups, shareCores, item, shouldStop);
    if (result.failed < groups)
        error = !workers[0].error.empty() ? workers[0].error : workers[1].error;
    return !result.stopped && result.failed == groups;
}
