/*
 * Reads Data.Delay into a Delays, turning a variable that holds only its fill value into zeros,
 * checks each value against a bound that grows with the sampling rate, and records the extremes.
 * After readDelays, scale converts the values to another rate, keeping lowest and highest in step.
 * delayShift then measures each response's offset from that lowest delay.
 */
#include "convert/Delays.h"

#include "messages/FormatString.h"

#include <algorithm>
#include <cmath>

bool readDelays(ConversionSink& sink, const sofa::File& file, std::int32_t M, double samplingRate, Delays& delays)
{
    std::vector<std::size_t> dims;
    file.GetVariableDimensions(dims, "Data.Delay");
    // Only a shape of exactly (1, x) gives one shared row; any other shape reads M rows.
    const auto rows = static_cast<unsigned>(dims.size() == 2 && dims[0] == 1 ? 1 : M);
    delays.values.assign(static_cast<std::size_t>(rows) * 2, 0.0);
    if (!file.GetDataDelay(delays.values.data(), rows, 2))
        return sink.fail(failure::kReadingData);
    double fill = 0.0;
    // This check must come before the range check: the fill value lies far beyond largestDelay and
    // would otherwise fail the file.
    if (file.GetFillValue("Data.Delay", fill)
        && std::all_of(delays.values.begin(), delays.values.end(), [fill](double v) { return v == fill; }))
    {
        delays.values.assign(delays.values.size(), 0.0);
        delays.unwritten = true;
    }
    const std::size_t bad = firstUnusableDelay(delays.values, samplingRate);
    if (bad != delays.values.size())
        return sink.fail(failure::invalidValuesIn("Data.Delay"),
                         formatString("%g at measurement %d", delays.values[bad], static_cast<int>(bad / 2)));
    const auto range = std::minmax_element(delays.values.begin(), delays.values.end());
    delays.lowest = *range.first;
    delays.highest = *range.second;
    return true;
}

void Delays::scale(double factor)
{
    for (double& value : values)
        value *= factor;
    lowest *= factor;
    highest *= factor;
}
const char* const kDelayUnwrittenCode = "delay-unwritten";
const char* const kDelayUnwrittenText =
    "Data.Delay holds only its fill value (declared, never written); the delays are taken as zero";

double largestDelay(double samplingRate)
{
    // At 48000 Hz this gives 4800 samples.
    return samplingRate / 10.0;
}

std::size_t firstUnusableDelay(const std::vector<double>& values, double samplingRate)
{
    const double bound = largestDelay(samplingRate);
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!(std::fabs(values[i]) <= bound))
            return i;
    return values.size();
}

std::size_t delayShift(double delay, double lowest)
{
    // delay is never below lowest, so std::round's halves-away-from-zero means halves up here. For
    // example, delay 12.6 with lowest 10 gives round(2.6) = 3.
    return static_cast<std::size_t>(std::round(delay - lowest));
}
