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

// What interpolation averages of one pair. Each treatment chooses the
// shapes so that a weighted sum of several pairs' shapes is again a shape of
// its kind, free of their delays: responses with their leading delay removed,
// or log magnitudes. All of one set's shapes have one length.
struct PairParts
{
    std::vector<float> shape[2];   // left, right
    double onset[2] = { 0.0, 0.0 }; // each ear's leading delay, samples
    double lag = 0.0;              // interaural: the ITD, or the onsets' difference; samples
};

// parts = the weighted sum of the given parts (weights summing to 1).
void blendParts(const PairParts* const* parts, const double* weights, std::size_t count, PairParts& blend);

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

    // The pair (as treat takes it) split into parts, and parts made a pair in
    // the stored length, whose ITD is returned: for a pair's own parts the
    // result is its treated pair, or as good as (a delay filtered in). Pure.
    virtual void split(std::vector<float>& left, std::vector<float>& right, const PairSettings& settings,
                       PairParts& parts) const = 0;
    virtual float join(const PairParts& parts, std::vector<float>& left, std::vector<float>& right) const = 0;

    // Both ears' log magnitudes (as logMagnitudes of dsp/minphase.h gives
    // them) of the pair that join makes of parts, its delays aside: by
    // default those of the shapes, for shapes that are responses.
    virtual void joinedLogMagnitudes(const PairParts& parts, std::vector<float> (&logs)[2]) const;

    // The header's flags for a set so treated.
    std::int32_t headerFlags() const;
};

// The unit of each treatment.
const PairTreatment& pairTreatment(Treatment treatment);
