#include "convert/treatments/Treatments.h"

#include "dsp/fft.h"
#include "dsp/minphase.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
std::vector<float> magnitudesOf(std::vector<float> logs)
{
    for (float& v : logs)
        v = std::exp(v);
    return logs;
}

// The estimate with Data.Delay's difference added. Adding a zero difference
// would turn an estimate of -0 into +0.
float withDelays(float itd, const PairSettings& s)
{
    const double difference = s.delayLeft - s.delayRight;
    return difference == 0.0 ? itd : static_cast<float>(itd + difference);
}

// The log as logMagnitudes floors it.
std::vector<float> logsOf(std::vector<float> magnitudes)
{
    for (float& v : magnitudes)
        v = std::log(std::max(v, 1e-12f));
    return magnitudes;
}

// Minimum-phase responses in the transform's length, and the ITD estimated
// from the interaural excess phase.
class MinimumPhaseTreatment final : public PairTreatment
{
public:
    const char* name() const override { return "minphase"; }
    const char* label() const override { return "Convert IRs to minimum-phase"; }
    const char* tooltip() const override
    {
        return "Convert IRs to minimum-phase responses and separately estimate interaural delay. This is the best "
               "sounding option.";
    }
    std::size_t storedLength(std::size_t samples, std::size_t) const override
    {
        return static_cast<std::size_t>(nextPowerOfTwo(static_cast<std::int32_t>(samples)));
    }
    bool carriesItds() const override { return true; }
    bool sharesCores() const override { return true; }

    // Magnitudes are the shapes: a minimum-phase response is its magnitude.
    // Blended linearly, the thinned measured sets are predicted a little
    // better than in log magnitude (tests/interpolation).
    void split(std::vector<float>& left, std::vector<float>& right, const PairSettings& s,
               PairParts& parts) const override
    {
        std::vector<float> logsRight, logsLeft;
        const float itd = estimateItdAndLogMagnitudes(right, left, s.samplingRate, kItdBandLowHz, kItdBandHighHz,
                                                      logsRight, logsLeft);
        parts.shape[0] = magnitudesOf(std::move(logsLeft));
        parts.shape[1] = magnitudesOf(std::move(logsRight));
        parts.lag = withDelays(itd, s);
    }
    float join(const PairParts& parts, std::vector<float>& left, std::vector<float>& right) const override
    {
        const auto n = static_cast<std::int32_t>(2 * (parts.shape[0].size() - 1));
        left = minimumPhaseOfMagnitude(parts.shape[0], n);
        right = minimumPhaseOfMagnitude(parts.shape[1], n);
        return static_cast<float>(parts.lag);
    }
    // The minimum-phase response keeps the magnitude it is made of.
    void joinedLogMagnitudes(const PairParts& parts, std::vector<float> (&logs)[2]) const override
    {
        logs[0] = logsOf(parts.shape[0]);
        logs[1] = logsOf(parts.shape[1]);
    }

    float treat(std::vector<float>& left, std::vector<float>& right, const PairSettings& s) const override
    {
        // The estimate computes both minimum-phase responses on its way.
        std::vector<float> minimumRight, minimumLeft;
        const float itd = estimateItdAndMinimumPhase(right, left, s.samplingRate, kItdBandLowHz, kItdBandHighHz,
                                                     minimumRight, minimumLeft);
        left = std::move(minimumLeft);
        right = std::move(minimumRight);
        return withDelays(itd, s);
    }
};
} // namespace

const PairTreatment& minimumPhaseTreatment()
{
    static const MinimumPhaseTreatment treatment;
    return treatment;
}
