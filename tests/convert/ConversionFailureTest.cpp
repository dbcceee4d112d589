/*
 * Checks that one failure, raised through the ConversionSink that outcomeOf hands to its body,
 * yields two things: the status text printed to the sink and the one-line reason kept in the
 * ConversionOutcome. The first test drives fail and failUnshown through a table of details and
 * causes. The second lets exceptions escape the body and covers a body that gives up without
 * failing.
 */
#include "convert/ConversionOutcome.h"

#include "fixtures/CapturingSink.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

// One failure makes both the status line and the reason for standard error.
TEST(ConversionFailure, StatusLineAndReasonComeFromOneRecord)
{
    // The path is longer than the 244 characters every message is cut to, so the cut shows in both
    // the status line and the reason.
    const std::string longPath(300, 'p');
    struct Case
    {
        const char* name;
        std::function<void(ConversionSink&)> fail;
        std::string status;
        std::string reason;
    };
    // status is what follows the progress line in the sink; reason is what the outcome keeps. The
    // reason drops the line end and appends a cause in parentheses only when the detail doesn't
    // already hold it. For an exception it keeps the first line, or the next one when the first is
    // empty.
    const Case cases[] = {
        { "plain", [](ConversionSink& s) { s.fail(failure::kReadingData); }, "error reading SOFA data\n",
          "error reading SOFA data" },
        { "an empty detail keeps its colon", [](ConversionSink& s) { s.fail(failure::kWritingSet, ""); },
          "error writing HRTF file: \n", "error writing HRTF file: " },
        // The set's writer ends its text with a line end; the reason adds the system's cause.
        { "cause added",
          [](ConversionSink& s) { s.fail(failure::kWritingSet, "Can't create HRTF data file /o/set\n", "Is a directory"); },
          "error writing HRTF file: Can't create HRTF data file /o/set\n\n",
          "error writing HRTF file: Can't create HRTF data file /o/set (Is a directory)" },
        { "cause already named",
          [](ConversionSink& s) { s.fail(failure::kWritingReport, "can't write /o/r (No space)", "No space"); },
          "error writing report: can't write /o/r (No space)\n", "error writing report: can't write /o/r (No space)" },
        { "cut as every message",
          [&](ConversionSink& s) { s.fail(failure::kNotRead, longPath); },
          "not read: " + longPath.substr(0, 244) + "\n", "not read: " + longPath.substr(0, 244) },
        // The SOFA layer appends where it raised the error on a second line.
        { "exception",
          [](ConversionSink& s) { s.fail(failure::kException, "invalid 'RoomType'\n(in sofafile.cpp)"); },
          "Exception occurred: invalid 'RoomType'\n(in sofafile.cpp)\n", "invalid 'RoomType'" },
        { "exception without a first line",
          [](ConversionSink& s) { s.fail(failure::kException, "\nsecond"); }, "Exception occurred: \nsecond\n",
          "second" },
        // The position reader writes to the standard output; the status text ends with the last fact.
        { "unshown",
          [](ConversionSink& s) { s.failUnshown("number of samples per measurement: 8"); }, "",
          "number of samples per measurement: 8" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fixture::CapturingSink printed;
        // The body prints progress, fails and returns false. printed must then hold the progress
        // line before the status text, so a failure appends rather than replaces.
        const ConversionOutcome outcome = outcomeOf(printed, [&](ConversionSink& sink, bool&) {
            sink.printMsg("progress\n");
            c.fail(sink);
            return false;
        });
        EXPECT_EQ(printed.text, "progress\n" + c.status);
        EXPECT_EQ(outcome.reason, c.reason);
    }
}

TEST(ConversionFailure, ExceptionsAndAbandonment)
{
    fixture::CapturingSink printed;
    ConversionOutcome outcome = outcomeOf(printed, [](ConversionSink&, bool&) -> bool {
        throw std::runtime_error("NetCDF: HDF error");
    });
    EXPECT_EQ(printed.text, "Exception occurred: NetCDF: HDF error\n");
    EXPECT_EQ(outcome.reason, "NetCDF: HDF error");

    // Cleared so the next check sees only this run's text.
    printed.text.clear();
    outcome = outcomeOf(printed, [](ConversionSink&, bool&) -> bool { throw 1; });
    EXPECT_EQ(printed.text, "Unknown exception occurred!\n");
    EXPECT_EQ(outcome.reason, "Unknown exception occurred!");

    // Abandoned: nothing failed, so there is no reason.
    outcome = outcomeOf(printed, [](ConversionSink& sink, bool&) {
        sink.printMsg("largest error 0.1\n");
        return false;
    });
    // printed is neither cleared nor checked here; only the outcome's completed flag and its empty
    // reason are checked.
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.reason, "");
}
