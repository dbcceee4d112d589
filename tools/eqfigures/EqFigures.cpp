// The figures of the diffuse-field equalisation, measured on the sets as
// written: each SOFA file converted with and without --equalize diffuse, and
// a synthetic head converted with and without one known colouring.
//
//   quillon-eq-figures [SOFA ...]
//
// Without arguments: the shared measured sets (MIT KEMAR, LISTEN 1002) and
// the synthetic head.

#include "SetMeasures.h"

#include "GeneratedSet.h"
#include "convert/ConvertSofaFile.h"
#include "convert/Median.h"
#include "messages/TextSink.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// The goals' band.
constexpr double kLowHz = 300.0;
// Both bounds are also the band of the ILD RMS and the ends of the frequency grids below.
constexpr double kHighHz = 12000.0;

// Gathers every message of one conversion, so a failure can throw with all of them.
class KeptText final : public TextSink
{
public:
    std::string text;

private:
    void take(const std::string& message) override { text += message; }
};

// A folder of its own under the system's temporary folder, removed at the end.
class WorkFolder
{
public:
    WorkFolder()
    {
        std::random_device random;
        // A random number in the name makes two runs at once unlikely to share a folder;
        // create_directories also accepts a folder that already exists.
        path = fs::temp_directory_path() / ("quillon-eq-figures-" + std::to_string(random()));
        fs::create_directories(path);
    }
    ~WorkFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }

private:
    fs::path path;
};

// Converts one SOFA file with the chosen treatment and equalisation and reads the written set
// back; a conversion that writes nothing throws with the gathered messages.
eqfigures::WrittenSet convertAndRead(const std::string& sofa, const std::string& out, Treatment treatment,
                                     Equalization equalization)
{
    ConversionRequest request;
    request.treatment = treatment;
    request.options.equalization = equalization;
    KeptText sink;
    const ConversionOutcome outcome = convertFile(sink, sofa, out, request);
    if (!outcome.written)
        throw std::runtime_error("conversion failed:\n" + sink.text);
    return eqfigures::readWrittenSet(out);
}

void printSpread(const char* what, const eqfigures::Spread& s)
{
    // Prints span() beside the lowest and highest values, both given as offsets about the mean.
    std::printf("  %-44s span %5.2f dB (%+6.2f to %+6.2f dB about its mean)\n", what, s.span(), s.lowest, s.highest);
}

// A measured set: its diffuse-field response before and after, then the
// interaural differences under each treatment.
void measuredSet(const WorkFolder& work, const std::string& sofa)
{
    const std::string name = fs::path(sofa).stem().string();
    std::printf("%s\n", name.c_str());
    const std::vector<double> hz = eqfigures::logFrequencies(kLowHz, kHighHz, 24.0);
    for (const Treatment treatment : { Treatment::minimumPhase, Treatment::crop, Treatment::none })
    {
        // The output names are the same for every treatment, so each pass overwrites the last;
        // each set is read back straight after its conversion.
        const auto plain = convertAndRead(sofa, work.file(name + "-plain"), treatment, Equalization::none);
        const auto equalized = convertAndRead(sofa, work.file(name + "-eq"), treatment, Equalization::diffuse);
        std::printf(" treatment %s\n", treatmentName(treatment));
        // The diffuse-field spread is printed only under minimum phase; the ILD and ITD changes
        // are printed under all three treatments.
        if (treatment == Treatment::minimumPhase)
        {
            printSpread("diffuse field, 300 Hz-12 kHz, 1/3 oct, before:", eqfigures::spreadOf(eqfigures::diffuseFieldDb(plain, hz)));
            printSpread("after:", eqfigures::spreadOf(eqfigures::diffuseFieldDb(equalized, hz)));
        }
        // ild holds RMS ILD changes between the plain and equalised sets; the largest and the
        // median are printed.
        const std::vector<double> ild = eqfigures::ildChangeRms(plain, equalized, kLowHz, kHighHz);
        std::printf("  ILD change, RMS over 300 Hz-12 kHz: largest %.3f dB, median target %.4f dB\n",
                    *std::max_element(ild.begin(), ild.end()), median(ild));
        // The note says ITDs come from the stored values when the plain set has any, and otherwise
        // from the responses.
        std::printf("  ITD change: largest %.4f samples (%s)\n", eqfigures::largestItdChange(plain, equalized),
                    plain.itds.empty() ? "estimated from the responses" : "as stored");
    }
}

// The synthetic head with and without a peaking filter (+9 dB at 3 kHz, Q 1)
// on every response, both equalised: what is left of the colouring.
void syntheticHead(const WorkFolder& work)
{
    sofawrite::GeneratedSet head;
    head.lowestElevation = -90.0;
    head.N = 512;
    // coloured starts as a copy of head and differs only in peakingDb, so the two sets share every
    // other setting, including the filter's frequency and Q printed below.
    sofawrite::GeneratedSet coloured = head;
    coloured.peakingDb = 9.0;
    const std::string plainSofa = work.file("head.sofa"), colouredSofa = work.file("coloured.sofa");
    sofawrite::writeGeneratedSet(plainSofa, head);
    sofawrite::writeGeneratedSet(colouredSofa, coloured);
    std::printf("synthetic head (%s), and with %+g dB at %g Hz (Q %g) on every response\n",
                sofawrite::generatedSetName(head).c_str(), coloured.peakingDb, coloured.peakingHz, coloured.peakingQ);
    // All four conversions use minimum phase: each head, coloured or not, with and without diffuse
    // equalisation.
    const auto t = Treatment::minimumPhase;
    const auto plain = convertAndRead(plainSofa, work.file("head"), t, Equalization::none);
    const auto colouredPlain = convertAndRead(colouredSofa, work.file("coloured"), t, Equalization::none);
    const auto plainEq = convertAndRead(plainSofa, work.file("head-eq"), t, Equalization::diffuse);
    const auto colouredEq = convertAndRead(colouredSofa, work.file("coloured-eq"), t, Equalization::diffuse);
    const std::vector<double> hz = eqfigures::logFrequencies(kLowHz, kHighHz, 24.0);
    // colouringLeft compares the four sets over the grid, giving the colouring remaining before
    // and after equalisation in the diffuse field and in any response, and a gain.
    const eqfigures::ColouringLeft left = eqfigures::colouringLeft(plain, colouredPlain, plainEq, colouredEq, hz);
    std::printf("  the colouring left in the diffuse field, 300 Hz-12 kHz, 1/3 oct: at most %.2f dB before "
                "equalisation, %.2f dB after (beside a gain of %.2f dB)\n",
                left.diffuseBefore, left.diffuseAfter, left.gainDb);
    std::printf("  the colouring left in any response, 300 Hz-12 kHz, 1/3 oct: at most %.2f dB before equalisation, "
                "%.2f dB after (the same gain aside)\n",
                left.anyResponseBefore, left.anyResponseAfter);
    printSpread("diffuse field of the coloured head, before:", eqfigures::spreadOf(eqfigures::diffuseFieldDb(colouredPlain, hz)));
    printSpread("after:", eqfigures::spreadOf(eqfigures::diffuseFieldDb(colouredEq, hz)));
}
} // namespace

// With no arguments it runs the two shared sets and then the synthetic head; with arguments, only
// those files. Any std::exception prints its message and exits 1, after unwinding has already
// removed the work folder.
int main(int argc, char** argv)
{
    try
    {
        const WorkFolder work;
        std::vector<std::string> sets(argv + 1, argv + argc);
        const bool defaults = sets.empty();
        if (defaults)
            for (const char* name : { "MIT_KEMAR_normal_pinna.sofa", "LISTEN_1002_IRC_1002_C_HRIR.sofa" })
                sets.push_back((fs::path(QUILLON_SHARED_SOFA_DIR) / name).string());
        for (const std::string& sofa : sets)
            measuredSet(work, sofa);
        if (defaults)
            syntheticHead(work);
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "quillon-eq-figures: %s\n", e.what());
        return 1;
    }
}
