#include "convert/PairTreatment.h"

#include "convert/treatments/Treatments.h"
#include "hrtf/HrtfSet.h"

std::string PairTreatment::description(std::int32_t) const
{
    return name();
}

std::int32_t PairTreatment::headerFlags() const
{
    return carriesItds() ? ITD_extracted : 0;
}

const PairTreatment& pairTreatment(Treatment treatment)
{
    switch (treatment)
    {
    case Treatment::crop:
        return cropTreatment();
    case Treatment::minimumPhase:
        return minimumPhaseTreatment();
    case Treatment::none:
        break;
    }
    return noTreatment();
}
