/*
 * Builds the table of conversion options once. Each row pairs the command line's checking parse
 * with the settings file's store and restore for one field of ConversionRequest. parse returns its
 * problem as text, while restore never fails: unreadable stored text reads as 0 through storedInt,
 * and the value's of-function or fallback decides what that becomes. Every stored form is a
 * decimal integer. findRequestOption looks a row up by its command line name, and parseWholeNumber
 * is the strict number reader the rows' parse uses.
 */
#include "convert/RequestOptions.h"

#include "convert/Level.h"
#include "convert/Resample.h"
#include "convert/TargetGrid.h"
#include "convert/Treatment.h"
#include "messages/FormatString.h"

#include <cerrno>
#include <cstdlib>

namespace
{
// Stored numbers read as the settings file's reader reads them: a leading
// integer, 0 when there is none.
std::int32_t storedInt(const std::string& stored)
{
    // No end or errno check: "12dB" reads 12, and text with no leading integer, such as "x", reads
    // 0.
    return static_cast<std::int32_t>(std::strtol(stored.c_str(), nullptr, 10));
}

std::string storedBool(bool value)
{
    return value ? "1" : "0";
}

bool isStoredTrue(const std::string& stored)
{
    // A nonzero leading integer or the exact word true counts as set: "1", "2" and "true" are
    // true, while "0", "yes" and "True" are false.
    return storedInt(stored) != 0 || stored == "true";
}

// "auto|5|10|15|30"
const std::string& spacingChoices()
{
    // Built on first use and kept for the program's life, so the c_str that the spacing row keeps
    // stays valid.
    static const std::string choices = [] {
        std::string text = kAutoSpacingName;
        for (std::int32_t spacing : kTargetSpacings)
            text += "|" + std::to_string(spacing);
        return text;
    }();
    return choices;
}

// An option that is off unless named, stored as the settings file stores a bool.
RequestOption flag(const char* name, const char* control, const char* help, bool ConversionOptions::*member)
{
    // The flag's name doubles as its settings key and it is not seeded. parse ignores the value
    // and only sets the member true, so on the command line a flag can only turn an option on.
    return { name, nullptr, name, false, control, help,
             [member](const std::string&, ConversionRequest& r) -> std::string {
                 r.options.*member = true;
                 return "";
             },
             [member](const ConversionRequest& r) { return storedBool(r.options.*member); },
             [member](const std::string& s, ConversionRequest& r) { r.options.*member = isStoredTrue(s); } };
}

std::vector<RequestOption> makeOptions()
{
    // A default-constructed request supplies the defaults quoted in the help lines, so the text
    // follows ConversionRequest's initializers.
    const ConversionRequest defaults;
    // Each row gives name, value name, settings key, seeded, control and help, then parse, store
    // and restore; only treatment and threshold are seeded.
    return {
        { "treatment", "none|crop|minphase", "procOption", true, "procNoneButton, procCropButton, procMPButton",
          formatString("treatment of the responses (default %s)", treatmentName(defaults.treatment)),
          [](const std::string& v, ConversionRequest& r) -> std::string {
              return parseTreatment(v, r.treatment) ? "" : "unknown treatment '" + v + "'";
          },
          [](const ConversionRequest& r) { return std::to_string(toProcOption(r.treatment)); },
          [](const std::string& s, ConversionRequest& r) { r.treatment = treatmentOf(storedInt(s)); } },
        { "threshold", "DB", "cropThresh", true, "threshText",
          formatString("crop threshold in dB below the peak (default %d)", defaults.cropThreshold),
          [](const std::string& v, ConversionRequest& r) -> std::string {
              std::int32_t threshold = 0;
              if (!parseWholeNumber(v, threshold))
                  return "threshold '" + v + "' is not a whole number of dB";
              // Both the command line's number and the stored one pass through thresholdMagnitude,
              // so the two forms are treated alike.
              r.cropThreshold = thresholdMagnitude(threshold);
              return "";
          },
          [](const ConversionRequest& r) { return std::to_string(r.cropThreshold); },
          [](const std::string& s, ConversionRequest& r) { r.cropThreshold = thresholdMagnitude(storedInt(s)); } },
        flag("report", "reportToggle", "also write NAME.report.json and NAME.report.html beside each set NAME",
             &ConversionOptions::writeReport),
        { "rate", "HZ", "outputRate", false, "rateBox",
          formatString("resample to HZ (%d to %d) before the treatment (default: as measured)", kLowestOutputRate,
                       kHighestOutputRate),
          [](const std::string& v, ConversionRequest& r) -> std::string {
              std::int32_t rate = 0;
              // parseWholeNumber already rejects anything that is not a 32-bit whole number, so
              // the range test sees only integers: 44100 passes, while 999 and 800000 fail.
              if (!parseWholeNumber(v, rate) || rate < kLowestOutputRate || rate > kHighestOutputRate)
                  return "rate '" + v + "' is not a whole number of Hz from " + std::to_string(kLowestOutputRate)
                         + " to " + std::to_string(kHighestOutputRate);
              r.options.outputRate = rate;
              return "";
          },
          [](const ConversionRequest& r) { return std::to_string(r.options.outputRate); },
          [](const std::string& s, ConversionRequest& r) { r.options.outputRate = storedInt(s); } },
        { "normalize", "peak|frontal", "normalize", false, "levelBox",
          formatString("largest sample to %g dBFS, or frontal pair to %g dBFS RMS (default: as treated)", kPeakDbfs,
                       kFrontalRmsDbfs),
          [](const std::string& v, ConversionRequest& r) -> std::string {
              Normalization normalization = Normalization::none;
              // none is what an absent option leaves, so as a command line value it is refused
              // like an unknown name.
              if (!parseNormalization(v, normalization) || normalization == Normalization::none)
                  return "unknown normalization '" + v + "'";
              r.options.normalization = normalization;
              return "";
          },
          [](const ConversionRequest& r) {
              // Stored as the enumeration's integer value and read back through normalizationOf.
              return std::to_string(static_cast<std::int32_t>(r.options.normalization));
          },
          [](const std::string& s, ConversionRequest& r) { r.options.normalization = normalizationOf(storedInt(s)); } },
        flag("lenient", "lenientToggle", "accept harmless rule breaks, GeneralFIR pairs and SimpleFreeFieldHRTF",
             &ConversionOptions::lenient),
        { "mapping", "nearest|interpolate", "mapping", false, "mappingBox",
          formatString("fill each target from its nearest measurement, or blend the three around it (default %s)",
                       mappingName(defaults.options.mapping)),
          [](const std::string& v, ConversionRequest& r) -> std::string {
              return parseMapping(v, r.options.mapping) ? "" : "unknown mapping '" + v + "'";
          },
          [](const ConversionRequest& r) { return std::to_string(static_cast<std::int32_t>(r.options.mapping)); },
          [](const std::string& s, ConversionRequest& r) { r.options.mapping = mappingOf(storedInt(s)); } },
        { "spacing", spacingChoices().c_str(), "spacing", false, "spacingBox",
          "the grid's spacing in degrees (default auto: from the measurements' density)",
          [](const std::string& v, ConversionRequest& r) -> std::string {
              std::int32_t degrees = kAutoSpacing;
              // auto leaves degrees at kAutoSpacing; any other text must be a whole number that
              // isTargetSpacing accepts.
              if (v != kAutoSpacingName && (!parseWholeNumber(v, degrees) || !isTargetSpacing(degrees)))
                  return "spacing '" + v + "' is not one of " + spacingChoices();
              r.options.spacing = degrees;
              return "";
          },
          [](const ConversionRequest& r) { return std::to_string(r.options.spacing); },
          [](const std::string& s, ConversionRequest& r) {
              const std::int32_t degrees = storedInt(s);
              // Any stored number that isTargetSpacing rejects falls back to auto rather than
              // being kept.
              r.options.spacing = isTargetSpacing(degrees) ? degrees : kAutoSpacing;
          } },
        { "equalize", "none|diffuse", "equalize", false, "eqBox",
          formatString("diffuse: divide by the power average over all directions, written as %s (default %s)",
                       diffuseFieldCurvePath("NAME").c_str(), equalizationName(defaults.options.equalization)),
          [](const std::string& v, ConversionRequest& r) -> std::string {
              return parseEqualization(v, r.options.equalization) ? "" : "unknown equalization '" + v + "'";
          },
          [](const ConversionRequest& r) {
              return std::to_string(static_cast<std::int32_t>(r.options.equalization));
          },
          [](const std::string& s, ConversionRequest& r) { r.options.equalization = equalizationOf(storedInt(s)); } },
    };
}
} // namespace

const std::vector<RequestOption>& requestOptions()
{
    // Built on the first call; the rows, and the pointers findRequestOption returns into them,
    // live for the rest of the program.
    static const std::vector<RequestOption> options = makeOptions();
    return options;
}

const RequestOption* findRequestOption(const std::string& name)
{
    // Linear search by command line name; the first row with that name wins.
    for (const RequestOption& option : requestOptions())
        if (name == option.name)
            return &option;
    return nullptr;
}

bool parseWholeNumber(const std::string& text, std::int32_t& value)
{
    // Empty text must be refused here: strtol would stop at its end, and the end test below would
    // take it for 0.
    if (text.empty())
        return false;
    char* end = nullptr;
    // errno is cleared so that only a range error from this call is seen.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // Trailing text ("12dB"), a range error, or a value outside -2147483647 .. 2147483647 rejects
    // the whole text and leaves value untouched.
    if (*end != '\0' || errno != 0 || parsed < -2147483647L || parsed > 2147483647L)
        return false;
    value = static_cast<std::int32_t>(parsed);
    return true;
}
