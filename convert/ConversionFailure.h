#pragma once

// What ended a conversion: one record, set by the stage that failed. Its
// status line and the one-line reason for standard error are both made from
// it, and each failure's text is written once, in the table below.

#include "messages/TextSink.h"

#include <optional>
#include <string>

namespace failure
{
inline constexpr char kNotSofa[] = "not a valid SOFA file";
inline constexpr char kNotSimpleFreeField[] = "not a valid SimpleFreeFieldHRIR";
inline constexpr char kNoSamplingRate[] = "missing sampling rate";
inline constexpr char kNotTwoReceivers[] = "expected two receivers";
inline constexpr char kNotRead[] = "not read";  // the lenient intake's refusals
inline constexpr char kReadingData[] = "error reading SOFA data";
inline constexpr char kInvalidSamplingRate[] = "invalid sampling rate";
inline constexpr char kDataTooLarge[] = "SOFA data too large";
inline constexpr char kPositionPerMeasurement[] = "expected one source position per measurement";
inline constexpr char kInvalidOutputRate[] = "invalid output rate";
inline constexpr char kResampledTooLarge[] = "resampled data too large";
inline constexpr char kSetTooLarge[] = "HRTF set too large";
inline constexpr char kResampling[] = "error resampling";
inline constexpr char kWritingSet[] = "error writing HRTF file";
inline constexpr char kWritingReport[] = "error writing report";
inline constexpr char kException[] = "Exception occurred";
inline constexpr char kUnknownException[] = "Unknown exception occurred!";

// "invalid values in VARIABLE".
std::string invalidValuesIn(const std::string& variable);
// "invalid values after processing measurement M".
std::string invalidAfterProcessing(int measurement);
} // namespace failure

struct ConversionFailure
{
    std::string what;                   // a text of the table; empty while nothing failed
    std::optional<std::string> detail;  // follows what after ": "
    std::string cause;                  // the system's reason for a failed write, or nothing
    bool shown = true;                  // false: the failing reader wrote its words elsewhere

    bool happened() const { return !what.empty(); }
    // "what[: detail]\n", cut as every message is.
    std::string statusLine() const;
    // The status line's last line, with the cause added in parentheses unless
    // it already names it; an exception's is the first line of its text (the
    // SOFA layer appends where it was raised); an unshown failure's is what.
    std::string reason() const;
};

// The sink of one conversion: passes every message on and keeps the failure.
class ConversionSink final : public TextSink
{
public:
    explicit ConversionSink(PrintMsgI& sink) : sink(sink) {}

    // Each sets the failure, sends its status line and returns false.
    bool fail(std::string what);
    bool fail(std::string what, std::string detail, std::string cause = {});
    // A failure whose reader wrote its own words to the standard output: no
    // status line; reason stands for it.
    bool failUnshown(std::string reason);

    const ConversionFailure& failure() const { return record; }

private:
    void take(const std::string& message) override;
    bool set(ConversionFailure failure);

    PrintMsgI& sink;
    ConversionFailure record;
};
