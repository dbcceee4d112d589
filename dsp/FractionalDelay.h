#pragma once

// A response delayed by any number of samples, whole or not: a
// Blackman-windowed sinc of kFractionalDelayTaps taps around each fraction.

#include <cstddef>

// Taps of the interpolating filter; a whole delay needs none (an exact shift).
constexpr std::size_t kFractionalDelayTaps = 32;

// out[0 .. outLength) = in[0 .. inLength) delayed by delay (>= 0) samples,
// zero where nothing arrives; samples pushed beyond outLength are dropped.
void delayResponse(const float* in, std::size_t inLength, double delay, float* out, std::size_t outLength);
