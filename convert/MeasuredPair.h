#pragma once

// A measurement's pair as the treatments take it.

#include "convert/FileConversion.h"

#include <cstddef>
#include <vector>

// Measurement m's pair as floats in the stored length (left and right are
// resized to it, whatever they held); untreated ones start later by their
// delay, less the file's smallest.
void placePair(const FileConversion& c, std::size_t m, std::vector<float>& left, std::vector<float>& right);

// Measurement m's pair in the stored length, treated. False when a result is
// not finite (responses near the float range can overflow the transforms).
// Pure: it may run on a second core.
bool treatMeasurement(const FileConversion& c, std::int32_t m, std::vector<float>& left, std::vector<float>& right,
                      float& itd);

// What the treatment needs besides measurement m's pair.
PairSettings pairSettings(const FileConversion& c, std::size_t m);

// Exactly zero, the one level that marks a response as holding nothing: any
// floor above it would also silence quiet measured ears.
bool allZero(const std::vector<float>& values);
bool allFinite(const std::vector<float>& values);
