#include "convert/ConversionOutcome.h"

#include "messages/MessageText.h"

#include <cstdarg>
#include <exception>

namespace
{
// Passes every message on and keeps what was said.
class KeepingSink : public PrintMsgI
{
public:
    explicit KeepingSink(PrintMsgI& sink) : sink(sink) {}

    void printMsg(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        const std::string message = formatMessageV(format, args);
        va_end(args);
        sink.printMsg("%s", message.c_str());
        text += message;
    }

    std::string text;

private:
    PrintMsgI& sink;
};

// The first line of an exception's text: netcdf-cxx4 appends its own source
// position on a second line, which tells a user nothing.
std::string firstLine(const char* text)
{
    const std::string whole = text;
    return whole.substr(0, whole.find('\n'));
}
} // namespace

ConversionOutcome outcomeOf(PrintMsgI& sink, const ConversionRun& run)
{
    ConversionOutcome outcome;
    KeepingSink watched(sink);
    std::string cause;
    try
    {
        outcome.completed = run(watched, outcome.written, cause);
    }
    catch (const std::exception& e)
    {
        watched.printMsg("Exception occurred: %s\n", e.what());
        outcome.reason = firstLine(e.what());
    }
    catch (...)
    {
        watched.printMsg("Unknown exception occurred!\n");
    }
    if (outcome.reason.empty() && !outcome.converted())
    {
        outcome.reason = lastLine(watched.text);
        if (!cause.empty() && outcome.reason.find("(" + cause + ")") == std::string::npos)
            outcome.reason += " (" + cause + ")";
    }
    return outcome;
}
