/*
 * Builds failure texts and the sink that keeps one conversion's failure. Each fail overload
 * records a ConversionFailure and prints its status line through the wrapped sink, while
 * failUnshown records without printing. reason() later turns the record into the one-line text for
 * standard error.
 */
#include "convert/ConversionFailure.h"

#include "messages/FormatString.h"
#include "messages/MessageText.h"

#include <utility>

namespace failure
{
std::string invalidValuesIn(const std::string& variable)
{
    return "invalid values in " + variable;
}

std::string invalidAfterProcessing(int measurement)
{
    return formatString("invalid values after processing measurement %d", measurement);
}
} // namespace failure

std::string ConversionFailure::statusLine() const
{
    const std::string line = detail ? what + ": " + *detail : what;
    return formatMessage("%s\n", line.c_str());
}

std::string ConversionFailure::reason() const
{
    if (!shown)
        return what;
    if (what == failure::kException)
    {
        // An exception's detail holds e.what(); its first line is used, and an empty first line
        // falls back to the status line.
        const std::string first = detail->substr(0, detail->find('\n'));
        if (!first.empty())
            return first;
    }
    std::string reason = lastLine(statusLine());
    // The cause is added only when the reason does not already hold it in parentheses, so it never
    // appears twice.
    if (!cause.empty() && reason.find("(" + cause + ")") == std::string::npos)
        reason += " (" + cause + ")";
    return reason;
}

void ConversionSink::take(const std::string& message)
{
    sink.printMsg("%s", message.c_str());
}

bool ConversionSink::fail(std::string what)
{
    ConversionFailure failure;
    failure.what = std::move(what);
    return set(std::move(failure));
}

bool ConversionSink::fail(std::string what, std::string detail, std::string cause)
{
    ConversionFailure failure;
    failure.what = std::move(what);
    failure.detail = std::move(detail);
    failure.cause = std::move(cause);
    return set(std::move(failure));
}

bool ConversionSink::failUnshown(std::string reason)
{
    ConversionFailure failure;
    failure.what = std::move(reason);
    failure.shown = false;
    // Assigned directly rather than through set, so no status line is printed.
    record = std::move(failure);
    return false;
}

bool ConversionSink::set(ConversionFailure failure)
{
    record = std::move(failure);
    sink.printMsg("%s", record.statusLine().c_str());
    return false;
}
