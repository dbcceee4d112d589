#pragma once

// What a treatment does to the measured pairs, behind one interface: the
// converter, its report and the window ask the treatment rather than test
// which one it is. Each treatment is one unit under convert/treatments/.

#include "convert/Treatment.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What one pair's treatment needs besides the responses.
struct PairSettings
{
    float samplingRate = 0.0f;  // the set's, in Hz
    float thresholdDb = 0.0f;   // the crop threshold's magnitude
    double delayLeft = 0.0;     // Data.Delay of each ear, in samples at the set's rate
    double delayRight = 0.0;
};

class PairTreatment
{
public:
    virtual ~PairTreatment() = default;

    // "none", "crop" or "minphase": the name the options, the report and the bench use.
    virtual const char* name() const = 0;
    // The text of its button in the window, and the button's tooltip.
    virtual const char* label() const = 0;
    virtual const char* tooltip() const = 0;
    // The treatment as the report page's settings show it.
    virtual std::string description(std::int32_t cropThreshold) const;

    // Samples per stored response, for responses of samples that the
    // conversion lengthened by lengthening to carry their delays (0 when
    // the set carries ITDs).
    virtual std::size_t storedLength(std::size_t samples, std::size_t lengthening) const = 0;
    // Whether the set carries one ITD per HRTF (and Data.Delay is added to
    // them); without, each response carries its delay as leading samples.
    virtual bool carriesItds() const = 0;
    // Whether a set's pairs are worth a second core.
    virtual bool sharesCores() const { return false; }

    // Treats one pair, each ear already in the stored length, in place;
    // returns its ITD in samples (left later = positive), Data.Delay included.
    virtual float treat(std::vector<float>& left, std::vector<float>& right, const PairSettings& settings) const = 0;

    // The header's flags for a set so treated.
    std::int32_t headerFlags() const;
};

// The unit of each treatment.
const PairTreatment& pairTreatment(Treatment treatment);
