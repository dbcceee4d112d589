/*
 * Provides the crop treatment as a single shared PairTreatment. It trims each ear's response
 * before its onset and reports the difference of the onsets, each plus its ear's delay, as the
 * lag. split keeps the cropped responses as the shapes, and join gives them back with that lag.
 */
#include "convert/treatments/Treatments.h"

#include "dsp/crop.h"
#include "messages/FormatString.h"

namespace
{
// Each ear's leading delay cropped at the threshold; the onsets' difference is the ITD.
class CropTreatment final : public PairTreatment
{
public:
    const char* name() const override { return "crop"; }
    const char* label() const override { return "Crop IRs"; }
    const char* tooltip() const override
    {
        return "Crop leading delay in IRs using a threshold. Sounds better than no IR processing.";
    }
    std::string description(std::int32_t cropThreshold) const override
    {
        return formatString("crop, threshold %d dB below the peak", cropThreshold);
    }
    // Cropping shifts samples but keeps the count, so the stored length equals the input length.
    std::size_t storedLength(std::size_t samples, std::size_t) const override { return samples; }
    bool carriesItds() const override { return true; }

    // The cropped responses are the shapes: aligned at their onsets.
    void split(std::vector<float>& left, std::vector<float>& right, const PairSettings& s,
               PairParts& parts) const override
    {
        // treat crops left and right in place, so the shapes copied below are the cropped ones.
        parts.lag = treat(left, right, s);
        parts.shape[0] = left;
        parts.shape[1] = right;
    }
    float join(const PairParts& parts, std::vector<float>& left, std::vector<float>& right) const override
    {
        left = parts.shape[0];
        right = parts.shape[1];
        return static_cast<float>(parts.lag);
    }

    float treat(std::vector<float>& left, std::vector<float>& right, const PairSettings& s) const override
    {
        const auto n = static_cast<std::int32_t>(left.size());
        const std::int32_t onsetLeft = findOnset(left.data(), n, s.thresholdDb);
        dropLeading(left.data(), n, onsetLeft);
        const std::int32_t onsetRight = findOnset(right.data(), n, s.thresholdDb);
        dropLeading(right.data(), n, onsetRight);
        // Left onset 12, right onset 20, no delays: a lag of -8 samples.
        return static_cast<float>((onsetLeft + s.delayLeft) - (onsetRight + s.delayRight));
    }
};
} // namespace

const PairTreatment& cropTreatment()
{
    // Built on the first call and shared by every later one.
    static const CropTreatment treatment;
    return treatment;
}
