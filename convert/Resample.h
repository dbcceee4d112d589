#pragma once

// The measured responses at another sampling rate, resampled once before the
// treatment (libsoxr: linear phase, its own delay removed, so that every onset
// stays where it was in time).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The rates a set may be resampled to, in Hz.
constexpr std::int32_t kLowestOutputRate = 1000;
constexpr std::int32_t kHighestOutputRate = 768000;

struct RateChange
{
    double from = 0.0;           // the file's rate, Hz
    double to = 0.0;             // the set's rate, Hz; equal to from when nothing changes
    std::size_t samplesIn = 0;   // per response, as measured
    std::size_t samplesOut = 0;  // per response at the set's rate: ceil(samplesIn * to / from)

    bool changes() const { return to != from; }
    double ratio() const { return to / from; }
};

// The change from a file's rate (usable, >= 1 Hz) with its samples per
// response to outputRate (0, or the file's own rate: none). outputRate is
// within kLowestOutputRate .. kHighestOutputRate or 0.
RateChange planRateChange(double from, std::size_t samples, std::int32_t outputRate);

// Resamples the responses named by rows: row r of in (change.samplesIn
// samples) becomes row r of out (change.samplesOut samples, written whole).
// The gain of each response as a filter stays (samples scale by from / to).
// Rows may be shared with a second core; shouldStop is asked between pieces.
// False when stopped (error empty) or when the library failed (error says why).
bool resampleResponses(const RateChange& change, const double* in, double* out, const std::vector<std::size_t>& rows,
                       bool shareCores, const std::function<bool()>& shouldStop, std::string& error);
