#include "convert/treatments/Treatments.h"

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
};
} // namespace

const PairTreatment& noTreatment()
{
    static const NoTreatment treatment;
    return treatment;
}
