/*
 * Reads a written HRTF set (a text header of numbers beside a data file of 32-bit floats, each
 * HRTF's left response then its right) and measures it. Each response is zero-padded to a
 * transform of at least twice its length and turned into power per bin by powerOf. That power is
 * either averaged over the sphere with the ring solid-angle weights (diffuseFieldDb) or compared
 * between two sets per HRTF and ear. Every two-set measure first requires matching grids and
 * lengths through checkSameGrid. colouringLeft chains the diffuse-field and per-response measures
 * to compare a plain and a coloured head before and after equalisation.
 */
#include "SetMeasures.h"

#include "convert/Median.h"

#include "dsp/fft.h"
#include "dsp/minphase.h"
#include "dsp/pi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace eqfigures
{
namespace
{
// Reads the whole file in binary mode, so the header text and the raw float bytes come back
// unchanged.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The header's lines that are not comments, as numbers.
std::vector<std::vector<double>> headerRows(const std::string& path)
{
    std::istringstream text(readAll(path));
    std::vector<std::vector<double>> rows;
    for (std::string line; std::getline(text, line);)
    {
        // Skips blank lines, comment lines starting with '%', and lines holding only a carriage
        // return from files with CRLF line ends. Any other line becomes one row, read up to its
        // first field that is not a number.
        if (line.empty() || line[0] == '%' || line == "\r")
            continue;
        std::istringstream fields(line);
        std::vector<double> row;
        for (double v; fields >> v;)
            row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

// Twice the length keeps the zero-padded transform long enough for the whole response; 4 is the
// floor for very short responses.
std::int32_t transformSize(std::size_t length)
{
    return std::max<std::int32_t>(4, nextPowerOfTwo(static_cast<std::int32_t>(2 * length)));
}

// |X(k)|^2 for bins 0 .. n/2 of the response zero-padded to n.
std::vector<double> powerOf(const float* x, std::size_t length, std::int32_t n)
{
    // Responses longer than n are cut to n samples; shorter ones are padded with zeros.
    const auto size = static_cast<std::size_t>(n);
    std::vector<float> v(size, 0.0f);
    std::copy_n(x, std::min(length, size), v.begin());
    const auto plan = fft_create(n);
    fft_forward(*plan, v.data());
    std::vector<double> p(size / 2 + 1);
    // The transform is read in packed real form: v[0] is the real 0 Hz bin, v[1] the real bin at
    // n/2, and bins 1 .. n/2-1 follow as (real, imaginary) pairs from v[2].
    p[0] = static_cast<double>(v[0]) * v[0];
    p[size / 2] = static_cast<double>(v[1]) * v[1];
    for (std::size_t k = 1; k < size / 2; ++k)
        p[k] = static_cast<double>(v[2 * k]) * v[2 * k] + static_cast<double>(v[2 * k + 1]) * v[2 * k + 1];
    return p;
}

// Power below 1e-30 is clamped there, giving -300 dB instead of minus infinity for silent bins.
double db(double power)
{
    return 10.0 * std::log10(std::max(power, 1e-30));
}

// The power (bins 0 .. n/2, binHz apart) in dB at each frequency, averaged
// over the bins within a sixth of an octave either side; where no bin lies
// within, the line between the two round it.
std::vector<double> smoothedDb(const std::vector<double>& power, double binHz, const std::vector<double>& hz)
{
    std::vector<double> out;
    for (double f : hz)
    {
        // Example at 1000 Hz with binHz 93.75 (48000 / 512): the window runs from about 890.9 to
        // 1122.5 Hz, so bins 10 (937.5) and 11 (1031.25) are averaged.
        const double low = f / std::pow(2.0, 1.0 / 6.0), high = f * std::pow(2.0, 1.0 / 6.0);
        double sum = 0.0;
        std::size_t bins = 0;
        // Power is averaged before conversion to dB, so loud bins weigh more than a mean of dB
        // values would give them.
        for (auto k = static_cast<std::size_t>(std::ceil(low / binHz)); k < power.size() && k * binHz <= high; ++k)
            sum += power[k], ++bins;
        // Example at 50 Hz with binHz 93.75: the window is about 44.5 to 56.1 Hz and holds no bin,
        // so t = 0.533 interpolates between bins 0 and 1.
        if (bins == 0)
        {
            const auto k = std::min(static_cast<std::size_t>(f / binHz), power.size() - 2);
            const double t = f / binHz - static_cast<double>(k);
            sum = power[k] + (power[k + 1] - power[k]) * t;
            bins = 1;
        }
        out.push_back(db(sum / static_cast<double>(bins)));
    }
    return out;
}

// Two sets compare only when they match in ring elevations, azimuth counts, response length and
// data size; the comparison loops below index both by the same HRTF.
void checkSameGrid(const WrittenSet& a, const WrittenSet& b)
{
    if (a.elevs != b.elevs || a.numAz != b.numAz || a.length != b.length || a.data.size() != b.data.size())
        throw std::runtime_error("the two sets differ in grid or length");
}

// The bins from lowHz to highHz of an n-point transform at rate.
std::pair<std::size_t, std::size_t> binsOf(double lowHz, double highHz, double rate, std::int32_t n)
{
    // The first bin is rounded up and the last rounded down, so both lie within the band. Example:
    // 1000 to 4000 Hz at 48000 Hz with n = 512 gives bins 11 to 42.
    const double binHz = rate / n;
    return { static_cast<std::size_t>(std::ceil(lowHz / binHz)), static_cast<std::size_t>(std::floor(highHz / binHz)) };
}
} // namespace

WrittenSet readWrittenSet(const std::string& dataPath)
{
    // Header rows: the first holds rate, ring count, HRTF count, flags and length; the second the
    // ring elevations; the third the azimuth counts per ring; any later rows the ITDs.
    const auto rows = headerRows(dataPath + ".txt");
    if (rows.size() < 3 || rows[0].size() < 6)
        throw std::runtime_error("not a set header: " + dataPath + ".txt");
    WrittenSet set;
    set.rate = rows[0][0];
    const auto rings = static_cast<std::size_t>(rows[0][1]);
    const auto hrtfs = static_cast<std::size_t>(rows[0][2]);
    const auto flags = static_cast<int>(rows[0][3]);
    set.length = static_cast<std::size_t>(rows[0][4]);
    if (rows[1].size() != rings || rows[2].size() != rings)
        throw std::runtime_error("ring lines do not match: " + dataPath + ".txt");
    for (std::size_t r = 0; r < rings; ++r)
    {
        set.elevs.push_back(static_cast<std::int32_t>(rows[1][r]));
        set.numAz.push_back(static_cast<std::int32_t>(rows[2][r]));
    }
    // Flag bit 2 marks stored ITDs: the first number of each row after the third, up to one per
    // HRTF.
    if ((flags & 2) != 0)
        for (std::size_t i = 3; i < rows.size() && set.itds.size() < hrtfs; ++i)
            set.itds.push_back(static_cast<float>(rows[i].at(0)));
    const std::string bytes = readAll(dataPath);
    // Four bytes per float, two ears per HRTF; any other file size is rejected before decoding.
    if (bytes.size() != hrtfs * 2 * set.length * 4)
        throw std::runtime_error("data file of the wrong size: " + dataPath);
    set.data.resize(bytes.size() / 4);
    for (std::size_t i = 0; i < set.data.size(); ++i)
    {
        // Each group of four bytes is read with its first byte as the most significant, then its
        // bits are copied into the float.
        std::uint32_t word = 0;
        for (std::size_t b = 0; b < 4; ++b)
            word = (word << 8) | static_cast<unsigned char>(bytes[i * 4 + b]);
        std::memcpy(&set.data[i], &word, 4);
    }
    return set;
}

// Weights come out ring by ring and azimuth by azimuth within each ring, and callers pair
// weights[h] with HRTF h. The weights sum to 4π only when the outer bands reach the poles.
std::vector<double> ringSolidAngles(const WrittenSet& set)
{
    std::vector<double> weights;
    const std::size_t rings = set.elevs.size();
    const auto sine = [](double degrees) { return std::sin(std::clamp(degrees, -90.0, 90.0) * kPi / 180.0); };
    for (std::size_t r = 0; r < rings; ++r)
    {
        const double el = set.elevs[r];
        // Example with rings at -40 and -30: the lowest band starts at -45, half a step below its
        // ring. A single ring spans the whole sphere, from -90 to 90.
        const double below = r > 0 ? (el + set.elevs[r - 1]) / 2.0
                                   : (rings > 1 ? el - (set.elevs[1] - el) / 2.0 : -90.0);
        const double above = r + 1 < rings ? (el + set.elevs[r + 1]) / 2.0
                                           : (rings > 1 ? el + (el - set.elevs[r - 1]) / 2.0 : 90.0);
        // The area of a spherical band between two elevations is 2π times the difference of their
        // sines.
        const double band = 2.0 * kPi * (sine(above) - sine(below));
        for (std::int32_t a = 0; a < set.numAz[r]; ++a)
            weights.push_back(band / set.numAz[r]);
    }
    return weights;
}

std::vector<double> logFrequencies(double lowHz, double highHz, double stepsPerOctave)
{
    std::vector<double> hz;
    // The small tolerance lets highHz itself in despite rounding in the repeated products.
    // Example: 1000 to 2000 at 3 steps gives 1000, 1259.9, 1587.4 and 2000.
    for (double f = lowHz; f <= highHz * (1.0 + 1e-9); f *= std::pow(2.0, 1.0 / stepsPerOctave))
        hz.push_back(f);
    return hz;
}

std::vector<double> diffuseFieldDb(const WrittenSet& set, const std::vector<double>& hz)
{
    const std::int32_t n = transformSize(set.length);
    const std::vector<double> weights = ringSolidAngles(set);
    std::vector<double> mean(static_cast<std::size_t>(n) / 2 + 1, 0.0);
    double total = 0.0;
    // The loop stops at whichever is shorter, the HRTFs in the data or the weights from the grid.
    for (std::size_t h = 0; h < set.count() && h < weights.size(); ++h)
    {
        for (std::size_t r = 0; r < 2; ++r)
        {
            const std::vector<double> p = powerOf(set.ear(h, r), set.length, n);
            for (std::size_t k = 0; k < mean.size(); ++k)
                mean[k] += weights[h] * p[k];
        }
        // Each HRTF adds its weight once per ear, so dividing by total makes mean a weighted
        // average over both ears.
        total += 2.0 * weights[h];
    }
    for (double& p : mean)
        p /= total;
    return smoothedDb(mean, set.rate / n, hz);
}

// Each value is divided by the count before it is summed. lowest and highest are signed offsets
// from the mean.
Spread spreadOf(const std::vector<double>& values)
{
    Spread s;
    for (double v : values)
        s.mean += v / static_cast<double>(values.size());
    s.lowest = *std::min_element(values.begin(), values.end()) - s.mean;
    s.highest = *std::max_element(values.begin(), values.end()) - s.mean;
    return s;
}

std::vector<double> ildChangeRms(const WrittenSet& a, const WrittenSet& b, double lowHz, double highHz)
{
    checkSameGrid(a, b);
    const std::int32_t n = transformSize(a.length);
    const auto [first, last] = binsOf(lowHz, highHz, a.rate, n);
    std::vector<double> rms;
    for (std::size_t h = 0; h < a.count(); ++h)
    {
        const auto la = powerOf(a.ear(h, 0), a.length, n), ra = powerOf(a.ear(h, 1), a.length, n);
        const auto lb = powerOf(b.ear(h, 0), b.length, n), rb = powerOf(b.ear(h, 1), b.length, n);
        double sum = 0.0;
        for (std::size_t k = first; k <= last; ++k)
        {
            // ILD is left minus right in dB; the change is b's ILD minus a's at the same bin.
            const double change = (db(lb[k]) - db(rb[k])) - (db(la[k]) - db(ra[k]));
            sum += change * change;
        }
        // Bins first to last are inclusive, so the count is last - first + 1.
        rms.push_back(std::sqrt(sum / static_cast<double>(last - first + 1)));
    }
    return rms;
}

// Each ear of each HRTF is smoothed separately in both sets; the result is the largest absolute
// difference beyond gainDb over all of them, 0 or more.
double largestSmoothedChangeDb(const WrittenSet& a, const WrittenSet& b, const std::vector<double>& hz, double gainDb)
{
    checkSameGrid(a, b);
    const std::int32_t n = transformSize(a.length);
    double largest = 0.0;
    for (std::size_t h = 0; h < a.count(); ++h)
        for (std::size_t r = 0; r < 2; ++r)
        {
            const auto da = smoothedDb(powerOf(a.ear(h, r), a.length, n), a.rate / n, hz);
            const auto db = smoothedDb(powerOf(b.ear(h, r), b.length, n), b.rate / n, hz);
            for (std::size_t i = 0; i < hz.size(); ++i)
                largest = std::max(largest, std::fabs(db[i] - da[i] - gainDb));
        }
    return largest;
}

// Four diffuse fields are computed: the plain and coloured heads, each before and after
// equalisation.
ColouringLeft colouringLeft(const WrittenSet& plain, const WrittenSet& coloured, const WrittenSet& plainEq,
                            const WrittenSet& colouredEq, const std::vector<double>& hz)
{
    const std::vector<double> before[2] = { diffuseFieldDb(plain, hz), diffuseFieldDb(coloured, hz) };
    const std::vector<double> after[2] = { diffuseFieldDb(plainEq, hz), diffuseFieldDb(colouredEq, hz) };
    ColouringLeft left;
    for (std::size_t i = 0; i < hz.size(); ++i)
        left.gainDb += (after[1][i] - after[0][i]) / static_cast<double>(hz.size());
    for (std::size_t i = 0; i < hz.size(); ++i)
    {
        left.diffuseBefore = std::max(left.diffuseBefore, std::fabs(before[1][i] - before[0][i]));
        left.diffuseAfter = std::max(left.diffuseAfter, std::fabs(after[1][i] - after[0][i] - left.gainDb));
    }
    // The before comparison uses the default gain of 0.
    left.anyResponseBefore = largestSmoothedChangeDb(plain, coloured, hz);
    left.anyResponseAfter = largestSmoothedChangeDb(plainEq, colouredEq, hz, left.gainDb);
    return left;
}

// Returns the largest absolute change over all HRTFs, in the units of the stored ITDs or of
// estimateItd.
double largestItdChange(const WrittenSet& a, const WrittenSet& b)
{
    checkSameGrid(a, b);
    double largest = 0.0;
    for (std::size_t h = 0; h < a.count(); ++h)
    {
        double change = 0.0;
        // Stored ITDs are used only when both sets have them; if either lacks them, both are
        // estimated, so the two values come from the same method.
        if (!a.itds.empty() && !b.itds.empty())
            change = static_cast<double>(b.itds[h]) - a.itds[h];
        else
        {
            const auto estimate = [](const WrittenSet& s, std::size_t hrtf) {
                // The two ears are copied into vectors of length samples and passed to estimateItd
                // with the right ear first and a band of 500 to 2000 Hz.
                const std::vector<float> left(s.ear(hrtf, 0), s.ear(hrtf, 0) + s.length);
                const std::vector<float> right(s.ear(hrtf, 1), s.ear(hrtf, 1) + s.length);
                return static_cast<double>(estimateItd(right, left, static_cast<float>(s.rate), 500.0f, 2000.0f));
            };
            change = estimate(b, h) - estimate(a, h);
        }
        largest = std::max(largest, std::fabs(change));
    }
    return largest;
}

} // namespace eqfigures
