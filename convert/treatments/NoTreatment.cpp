/*
 * The pair treatment that keeps the measured responses: treat changes nothing and returns 0, and
 * the stored length is the samples plus the lengthening. For split and join, each ear is cut at
 * its onset, which findOnset finds at the pair's threshold. The onset is kept in the parts beside
 * the shape, so join can delay the shape back with delayResponse. noTreatment hands out one static
 * instance.
 */
#include "convert/treatments/Treatments.h"

#include "dsp/FractionalDelay.h"
#include "dsp/crop.h"

#include <algorithm>

namespace
{
// The responses as measured; they carry Data.Delay as leading samples.
class NoTreatment final : public PairTreatment
{
public:
    const char* name() const override { return "none"; }
    const char* label() const override { return "No IR processing"; }
    const char* tooltip() const override
    {
        return "SOFA IRs will not be modified. This doesn't sound good when interpolating between positions";
    }
    std::size_t storedLength(std::size_t samples, std::size_t lengthening) const override
    {
        return samples + lengthening;
    }
    bool carriesItds() const override { return false; }
    float treat(std::vector<float>&, std::vector<float>&, const PairSettings&) const override { return 0.0f; }

    // Each ear aligned at its onset (as crop finds it) is its shape; joined,
    // each gets its onset back, whole or fractional.
    void split(std::vector<float>& left, std::vector<float>& right, const PairSettings& s,
               PairParts& parts) const override
    {
        std::vector<float>* ears[2] = { &left, &right };
        for (std::size_t ear = 0; ear < 2; ++ear)
        {
            std::vector<float>& x = *ears[ear];
            const auto n = static_cast<std::int32_t>(x.size());
            const std::int32_t onset = findOnset(x.data(), n, s.thresholdDb);
            dropLeading(x.data(), n, onset);
            parts.shape[ear] = x;
            parts.onset[ear] = onset;
        }
        // Left onset minus right onset, e.g. onsets 12 and 9 give a lag of 3.
        parts.lag = parts.onset[0] - parts.onset[1];
    }
    float join(const PairParts& parts, std::vector<float>& left, std::vector<float>& right) const override
    {
        std::vector<float>* ears[2] = { &left, &right };
        for (std::size_t ear = 0; ear < 2; ++ear)
        {
            const std::vector<float>& shape = parts.shape[ear];
            ears[ear]->resize(shape.size());
            // The onset is clamped at zero because delayResponse takes only delays of 0 or more.
            // The output is as long as the shape, so samples pushed past its end are dropped.
            delayResponse(shape.data(), shape.size(), std::max(parts.onset[ear], 0.0), ears[ear]->data(),
                          shape.size());
        }
        // The delays sit in the samples themselves, so no separate ITD is reported.
        return 0.0f;
    }
};
} // namespace

const PairTreatment& noTreatment()
{
    static const NoTreatment treatment;
    return treatment;
}
