#pragma once

// Transfer functions (DataType TF: complex spectra over the frequencies in N)
// made into the impulse responses the conversion treats.

#include "convert/Responses.h"
#include "convert/SampleBlock.h"
#include "sofa/sofafile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where the stored frequencies lie on the transform's grid.
struct SpectrumGrid
{
    std::size_t bins = 0;        // K, as stored
    bool hasDc = true;           // the first frequency is 0 (else it is the spacing)
    double spacing = 0.0;        // hertz
    std::int32_t length = 0;     // samples per response: 2 (K - 1) with DC, 2 K without
    double samplingRate = 0.0;   // twice the last frequency
};

// The frequencies must be evenly spaced (within kSpacingTolerance of the
// spacing), start at 0 or at the spacing, and give at least
// kShortestResponse samples (convert/Responses.h). False with the reason (one line, no line end).
bool spectrumGridOf(const std::vector<double>& frequencies, SpectrumGrid& grid, std::string& reason);
constexpr double kSpacingTolerance = 1e-3;
// More frequencies than any response the conversion could hold (its block of
// 2^28 samples): refused before they are read.
constexpr std::size_t kMostFrequencies = std::size_t(1) << 27;

// The assumptions the responses rest on, one line each (no line ends).
std::vector<std::string> spectrumAssumptions(const SpectrumGrid& grid, double lowestBinHz);

// Simulations write their spectra without a causal delay, so the near ear's
// response starts before time 0 and the inverse transform wraps that start
// to the end of the buffer. A response's start: walking back from its peak,
// circularly into the buffer's last quarter, the earliest sample within
// kWrapFloorDb of the peak before kQuietRun samples in a row stay below it.
// The samples by which that start lies before time 0; 0 when it does not,
// when it would lie further back than the last quarter (the response fills
// the buffer: a tail, not a wrapped start), or when the response is silent.
std::size_t leadBeforeZero(const double* x, std::size_t n);
constexpr double kWrapFloorDb = 40.0;
constexpr std::size_t kQuietRun = 8;

// The status text of the delay by which every response was made causal.
std::string causalShiftAssumption(std::size_t shift);

// Data.Real and Data.Imag of M measurements and 2 ears as responses: the same
// block the Data.IR read gives (measurement m's left, then right, length
// samples each). wrongShape when the data do not have the shape (M, 2, K);
// fillValue, with the variable and the lowest measurement, when either holds
// its fill value (as Data.IR's: a fill value of zero marks nothing; Data.Real
// named first when both hold it there). The block is then left as it was.
// Each response is the inverse real transform of its spectrum completed to
// grid.length samples (a missing DC bin is the lowest bin's magnitude; the
// imaginary parts at DC and Nyquist, which a real response cannot have, are
// dropped). When any response starts before time 0, every one is delayed
// circularly by the largest leadBeforeZero, which shift receives (else 0):
// one common delay keeps the interaural delays. shouldAbandon is asked before
// each response, and once it answers true the rest is left unmade (abandoned).
ResponseRead readSpectraAsResponses(const sofa::File& file, std::size_t M, const SpectrumGrid& grid,
                                    SampleBlock& block, std::size_t& shift,
                                    const std::function<bool()>& shouldAbandon = {});
