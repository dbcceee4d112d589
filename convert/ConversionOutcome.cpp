/*
 * Runs one conversion on a recording sink, turning a thrown exception into a recorded failure;
 * reason is filled only when the file was not converted and a failure was recorded, so an
 * abandoned run keeps it empty.
 */
#include "convert/ConversionOutcome.h"

#include <exception>

ConversionOutcome outcomeOf(PrintMsgI& sink, const ConversionRun& run)
{
    ConversionOutcome outcome;
    ConversionSink conversionSink(sink);
    try
    {
        outcome.completed = run(conversionSink, outcome.written);
    }
    catch (const std::exception& e)
    {
        conversionSink.fail(failure::kException, e.what());
    }
    catch (...)
    {
        conversionSink.fail(failure::kUnknownException);
    }
    if (!outcome.converted() && conversionSink.failure().happened())
        outcome.reason = conversionSink.failure().reason();
    return outcome;
}
