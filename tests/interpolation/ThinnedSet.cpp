/*
 * Measures how closely a set converted from a thinned subset of a dense SOFA measurement
 * reproduces the dense set's own conversion. readDense loads the dense positions and impulse
 * responses, thin picks measurement indices nearest a coarser grid, and writeThinned writes them
 * as a new SOFA file in the work folder. convertTo then converts both the dense file (nearest
 * mapping) and the thinned file with minimum phase onto the kGridDegrees grid and indexes each
 * ring's first HRTF. matches picks the grid targets both sets share that lie near a real dense
 * measurement, and measure and compareMagnitudeDomains average spectral and ITD errors over them.
 * Both functions reuse the same file names under work.
 */
#include "ThinnedSet.h"

#include "convert/ConversionFailure.h"
#include "convert/ConvertSofaFile.h"
#include "convert/Interpolation.h"
#include "convert/SofaInput.h"
#include "convert/SourcePositions.h"
#include "convert/TargetGrid.h"
#include "dsp/pi.h"
#include "dsp/minphase.h"
#include "fixtures/SofaFixture.h"
#include "report/SetError.h"
#include "SetMeasures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace thinned
{
namespace
{
// Discards every message, so reading and converting print nothing during a comparison.
struct Quiet : PrintMsgI
{
    void printMsg(const char*, ...) override {}
};

// ir is ordered by measurement, then ear, then sample, so measurement m, ear e starts at (m * 2 +
// e) * N.
struct Dense
{
    std::vector<Position> positions;  // distance 1
    std::vector<double> ir;           // M x 2 x N
    int N = 0;
    double samplingRate = 0.0;
};

Dense readDense(const std::string& path)
{
    Quiet quiet;
    ConversionSink sink(quiet);
    SofaInput input;
    if (!openSofaInput(sink, path, input))
        throw std::runtime_error("cannot read " + path);
    Dense d;
    std::size_t withoutDirection = 0;
    if (readSourcePositions(*input.file, d.positions, false, &withoutDirection) != 0)
        throw std::runtime_error("no positions in " + path);
    for (Position& p : d.positions)
        p.distance = 1.0;
    d.N = input.N;
    d.samplingRate = input.samplingRate;
    d.ir.resize(static_cast<std::size_t>(input.M) * 2 * static_cast<std::size_t>(input.N));
    if (!input.hrir->GetDataIR(d.ir.data(), static_cast<unsigned>(input.M), 2, static_cast<unsigned>(input.N)))
        throw std::runtime_error("cannot read Data.IR of " + path);
    return d;
}

// The clamp keeps acos from returning NaN when rounding pushes the dot product of two unit vectors
// just past 1 or -1.
double angleDegrees(const UnitVector& a, const UnitVector& b)
{
    const double dot = a.x * b.x + a.y * b.y + a.z * b.z;
    return std::acos(std::clamp(dot, -1.0, 1.0)) * 180.0 / kPi;
}

// Ties keep the earlier index because the comparison is strict. The start value of 360 exceeds any
// acos result (at most 180), so the first point is always taken when there is one; an empty list
// yields 0.
std::size_t nearest(const std::vector<UnitVector>& points, const UnitVector& d)
{
    std::size_t best = 0;
    double bestAngle = 360.0;
    for (std::size_t m = 0; m < points.size(); ++m)
    {
        const double a = angleDegrees(points[m], d);
        if (a < bestAngle)
        {
            bestAngle = a;
            best = m;
        }
    }
    return best;
}

// The measurements nearest the points of a grid of about spacing degrees
// (rings every spacing degrees within the measured elevations, about
// 360 cos(el) / spacing azimuths each), each once.
std::vector<std::size_t> thin(const Dense& d, double spacing)
{
    // Rings sit at multiples of spacing between the lowest and highest measured elevation. The
    // 1e-9 tolerances keep an exact multiple such as -40 with spacing 10 from being skipped by
    // rounding. Example: spacing 30 at elevation 60 gives lround(360 * 0.5 / 30) = 6 azimuths (0,
    // 60, …, 300); near the pole the cosine is about 0 and max keeps one point. Sorting and unique
    // drop measurements chosen by several grid points, and the sorted order is what the
    // binary_search calls later need.
    const std::vector<UnitVector> points = unitVectors(d.positions);
    double lo = 90.0, hi = -90.0;
    for (const Position& p : d.positions)
    {
        lo = std::min(lo, p.elevation);
        hi = std::max(hi, p.elevation);
    }
    std::vector<std::size_t> kept;
    for (double el = std::ceil(lo / spacing - 1e-9) * spacing; el <= hi + 1e-9; el += spacing)
    {
        const auto count = std::max(1L, std::lround(360.0 * std::cos(el * kPi / 180.0) / spacing));
        for (long a = 0; a < count; ++a)
            kept.push_back(nearest(points, unitVector(el, static_cast<double>(a) * 360.0 / static_cast<double>(count), 1.0)));
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

// Measurements are copied in kept order, 2 * N samples each, so thinned measurement i is dense
// measurement kept[i]; compareMagnitudeDomains relies on this through kept[tri.corner[i]]. The
// source positions are written at distance 1.2.
void writeThinned(const Dense& d, const std::vector<std::size_t>& kept, const std::string& path)
{
    fixture::SofaFixture f;
    f.M = static_cast<int>(kept.size());
    f.N = d.N;
    f.samplingRate = d.samplingRate;
    f.maxValuesWritten = std::size_t(1) << 26;
    const auto perMeasurement = 2 * static_cast<std::size_t>(d.N);
    for (std::size_t m : kept)
    {
        f.sourcePositions.push_back({ d.positions[m].azimuth, d.positions[m].elevation, 1.2 });
        f.ir.insert(f.ir.end(), d.ir.begin() + static_cast<std::ptrdiff_t>(m * perMeasurement),
                    d.ir.begin() + static_cast<std::ptrdiff_t>((m + 1) * perMeasurement));
    }
    fixture::writeSofa(path, f);
}

// A set as written, read back, and each ring's first HRTF by its elevation.
struct WrittenSet : eqfigures::WrittenSet
{
    // Keyed by the ring's elevation in degrees; the value is the HRTF index of that ring's first
    // azimuth.
    std::map<int, std::size_t> ringStart;
};

// Throws when the conversion reports nothing written. Rings are stored one after another, so ring
// r starts at the sum of the earlier rings' numAz; for example, numAz {72, 72} gives starts 0 and
// 72.
WrittenSet convertTo(const std::string& sofa, const std::string& out, Mapping mapping)
{
    Quiet quiet;
    ConversionRequest request;
    request.treatment = Treatment::minimumPhase;
    request.options.mapping = mapping;
    request.options.spacing = kGridDegrees;
    if (!convertFile(quiet, sofa, out, request).written)
        throw std::runtime_error("cannot convert " + sofa);
    WrittenSet s;
    // Only the base part is assigned here; ringStart is filled in the loop below.
    static_cast<eqfigures::WrittenSet&>(s) = eqfigures::readWrittenSet(out);
    std::size_t first = 0;
    for (std::size_t r = 0; r < s.elevs.size(); ++r)
    {
        s.ringStart[s.elevs[r]] = first;
        first += static_cast<std::size_t>(s.numAz[r]);
    }
    return s;
}

// A target of the dense set's grid that the comparison uses.
struct Match
{
    // Indices into the dense and thinned written sets for the same grid target.
    std::size_t denseHrtf = 0, thinHrtf = 0;
    bool jump = false;          // the dense ITD jumps beside it
    UnitVector direction;
    std::size_t measurement = 0;  // the dense set's, within kMatchDegrees
};

// Only rings present in both written sets are used, and the thinned HRTF is taken at the same
// offset a in its ring, which matches only when both rings have the same azimuth count. A target
// is dropped when no dense measurement lies within kMatchDegrees of it.
std::vector<Match> matches(const Dense& d, const WrittenSet& dense, const WrittenSet& thin)
{
    const std::vector<UnitVector> points = unitVectors(d.positions);
    const double usPerSample = 1e6 / dense.rate;
    std::vector<Match> found;
    for (std::size_t r = 0; r < dense.elevs.size(); ++r)
    {
        const auto other = thin.ringStart.find(dense.elevs[r]);
        if (other == thin.ringStart.end())
            continue;
        const auto count = static_cast<std::size_t>(dense.numAz[r]);
        const std::size_t first = dense.ringStart.at(dense.elevs[r]);
        for (std::size_t a = 0; a < count; ++a)
        {
            const UnitVector t = unitVector(dense.elevs[r], targetAzimuth(static_cast<std::int32_t>(a),
                                                                           static_cast<std::int32_t>(count)), 1.0);
            const std::size_t measured = nearest(points, t);
            if (angleDegrees(points[measured], t) > kMatchDegrees)
                continue;
            Match m { first + a, other->second + a, false, t, measured };
            // Both neighbours are checked, wrapping at the ends: a = 0 looks at count - 1 and 1.
            // The ITD difference is in samples; at 48000 Hz one sample is about 20.8 us, so a jump
            // means a difference of more than 12 samples.
            for (std::size_t b : { (a + count - 1) % count, (a + 1) % count })
                m.jump = m.jump || std::fabs(dense.itds[first + b] - dense.itds[first + a]) * usPerSample
                                       > kDenseJumpMicroseconds;
            found.push_back(m);
        }
    }
    return found;
}

std::vector<float> logsOf(const float* x, std::size_t n)
{
    return logMagnitudes(std::vector<float>(x, x + n));
}
} // namespace

// The dense file converted with the nearest mapping is the reference. Distortion is the mean over
// both ears.
Comparison measure(const std::string& densePath, double spacing, Mapping mapping, const std::string& work)
{
    const Dense d = readDense(densePath);
    const std::vector<std::size_t> kept = thin(d, spacing);
    const std::string thinPath = work + "/thinned.sofa";
    writeThinned(d, kept, thinPath);
    const WrittenSet dense = convertTo(densePath, work + "/dense", Mapping::nearest);
    const WrittenSet thin = convertTo(thinPath, work + "/thinned", mapping);
    const double usPerSample = 1e6 / dense.rate;
    struct Sums
    {
        std::vector<double> itdErrors;
        double distortion = 0.0;
        Figures f;
    } all, leftOut;
    for (const Match& m : matches(d, dense, thin))
    {
        double distortion = 0.0;
        for (std::size_t e = 0; e < 2; ++e)
            distortion += logSpectralDistortion(logsOf(thin.ear(m.thinHrtf, e), thin.length),
                                                logsOf(dense.ear(m.denseHrtf, e), dense.length), dense.rate)
                          / 2.0;
        const double error = std::fabs(thin.itds[m.thinHrtf] - dense.itds[m.denseHrtf]) * usPerSample;
        const bool isKept = std::binary_search(kept.begin(), kept.end(), m.measurement);
        // Every target counts in all; it also counts in leftOut only when its dense measurement
        // was not kept. The null entry is skipped, so a single loop serves both groups.
        for (Sums* s : { &all, isKept ? nullptr : &leftOut })
        {
            if (s == nullptr)
                continue;
            s->distortion += distortion;
            s->itdErrors.push_back(error);
            // Large errors beside a dense ITD jump go to excused, and those targets are also left
            // out of the largest error.
            if (error > kLargeItdErrorMicroseconds)
                ++(m.jump ? s->f.excused : s->f.largeItdErrors);
            if (!m.jump)
                s->f.largestItdMicroseconds = std::max(s->f.largestItdMicroseconds, error);
        }
    }
    for (Sums* s : { &all, &leftOut })
    {
        s->f.thinnedDirections = kept.size();
        s->f.targets = s->itdErrors.size();
        // This throws for either group, so a spacing at which every matched measurement was kept
        // also makes measure throw.
        if (s->f.targets == 0)
            throw std::runtime_error("no target to compare");
        s->f.meanDistortionDb = s->distortion / static_cast<double>(s->f.targets);
        double sum = 0.0;
        for (double e : s->itdErrors)
            sum += e;
        s->f.meanItdMicroseconds = sum / static_cast<double>(s->f.targets);
        s->f.p95ItdMicroseconds = percentile95(s->itdErrors);
    }
    return { all.f, leftOut.f };
}

// Repeats the interpolation outside the converter on the raw dense responses. Each left-out target
// is located in a triangulation of the kept directions, and the three corners' log magnitudes are
// blended with the location weights, once directly and once after exp and back through log. Both
// blends are compared with the target's own measured magnitudes.
DomainFigures compareMagnitudeDomains(const std::string& densePath, double spacing, const std::string& work)
{
    const Dense d = readDense(densePath);
    const std::vector<std::size_t> kept = thin(d, spacing);
    const std::string thinPath = work + "/thinned.sofa";
    writeThinned(d, kept, thinPath);
    const WrittenSet dense = convertTo(densePath, work + "/dense", Mapping::nearest);
    const WrittenSet thin = convertTo(thinPath, work + "/thinned", Mapping::interpolate);

    std::vector<Position> thinPositions;
    for (std::size_t m : kept)
        thinPositions.push_back(d.positions[m]);
    const std::vector<UnitVector> thinPoints = unitVectors(thinPositions);
    const std::size_t length = dense.length;
    // Zero-pads the measurement's N samples to the written length, so its spectrum has the same
    // bins as the converted sets.
    const auto raw = [&](std::size_t m, std::size_t e) {
        std::vector<float> x(length, 0.0f);
        for (std::size_t n = 0; n < static_cast<std::size_t>(d.N); ++n)
            x[n] = static_cast<float>(d.ir[(m * 2 + e) * static_cast<std::size_t>(d.N) + n]);
        return logMagnitudes(x);
    };
    // Each compared target located among the thinned directions, as the conversion locates it.
    const SphereTriangulation triangulation(thinPoints);
    DomainFigures figures;
    std::size_t count = 0;
    for (const Match& m : matches(d, dense, thin))
    {
        if (std::binary_search(kept.begin(), kept.end(), m.measurement))
            continue;
        const SphereLocation at =
            triangulation.locate(m.direction, static_cast<std::int32_t>(nearest(thinPoints, m.direction)));
        if (at.triangle < 0 || triangulation.all()[static_cast<std::size_t>(at.triangle)].gap)
            continue;
        const SphereTriangle& tri = triangulation.all()[static_cast<std::size_t>(at.triangle)];
        for (std::size_t e = 0; e < 2; ++e)
        {
            const std::vector<float> reference = raw(m.measurement, e);
            std::vector<float> logBlend(reference.size(), 0.0f), linearBlend(reference.size(), 0.0f);
            std::vector<double> logSum(reference.size(), 0.0), linearSum(reference.size(), 0.0);
            for (std::size_t i = 0; i < 3; ++i)
            {
                const std::vector<float> corner = raw(kept[static_cast<std::size_t>(tri.corner[i])], e);
                for (std::size_t k = 0; k < corner.size(); ++k)
                {
                    logSum[k] += at.weight[i] * corner[k];
                    linearSum[k] += at.weight[i] * std::exp(static_cast<double>(corner[k]));
                }
            }
            for (std::size_t k = 0; k < reference.size(); ++k)
            {
                logBlend[k] = static_cast<float>(logSum[k]);
                // The floor of 1e-12 keeps the log finite when the blended linear magnitude is
                // zero.
                linearBlend[k] = static_cast<float>(std::log(std::max(linearSum[k], 1e-12)));
            }
            // Each ear adds half, so each target contributes the mean of its two ears.
            figures.logDb += logSpectralDistortion(logBlend, reference, dense.rate) / 2.0;
            figures.linearDb += logSpectralDistortion(linearBlend, reference, dense.rate) / 2.0;
        }
        ++count;
    }
    if (count == 0)
        throw std::runtime_error("no target to compare");
    figures.logDb /= static_cast<double>(count);
    figures.linearDb /= static_cast<double>(count);
    return figures;
}

} // namespace thinned
