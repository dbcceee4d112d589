/*
 * Shared pieces behind the treatments: default behaviour the interface falls back on, the header
 * flag derived from whether a treatment carries ITDs, the weighted blend of several pairs' parts,
 * and the lookup from a Treatment value to its unit.
 */
#include "convert/PairTreatment.h"

#include "convert/treatments/Treatments.h"
#include "dsp/minphase.h"
#include "hrtf/HrtfSet.h"

std::string PairTreatment::description(std::int32_t) const
{
    return name();
}

// Default for shapes that are responses: each ear's log magnitudes are taken straight from its
// shape, with no delay involved.
void PairTreatment::joinedLogMagnitudes(const PairParts& parts, std::vector<float> (&logs)[2]) const
{
    logs[0] = logMagnitudes(parts.shape[0]);
    logs[1] = logMagnitudes(parts.shape[1]);
}

std::int32_t PairTreatment::headerFlags() const
{
    return carriesItds() ? ITD_extracted : 0;
}

void blendParts(const PairParts* const* parts, const double* weights, std::size_t count, PairParts& blend)
{
    for (std::size_t ear = 0; ear < 2; ++ear)
    {
        // Needs count >= 1: the length comes from the first part's shape, and every other part's
        // shape is read over that many samples.
        const std::size_t length = parts[0]->shape[ear].size();
        std::vector<double> sum(length, 0.0);
        double onset = 0.0;
        for (std::size_t i = 0; i < count; ++i)
        {
            const std::vector<float>& shape = parts[i]->shape[ear];
            for (std::size_t n = 0; n < length; ++n)
                sum[n] += weights[i] * shape[n];
            onset += weights[i] * parts[i]->onset[ear];
        }
        blend.shape[ear].assign(sum.begin(), sum.end());
        blend.onset[ear] = onset;
    }
    blend.lag = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        blend.lag += weights[i] * parts[i]->lag;
}

const PairTreatment& pairTreatment(Treatment treatment)
{
    switch (treatment)
    {
    case Treatment::crop:
        return cropTreatment();
    case Treatment::minimumPhase:
        return minimumPhaseTreatment();
    // none, like any value the switch does not list, falls through to noTreatment.
    case Treatment::none:
        break;
    }
    return noTreatment();
}
