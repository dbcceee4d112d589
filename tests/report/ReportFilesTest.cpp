// The report's two files are replaced as one, like the set's.

#include "report/Report.h"

#include "fixtures/Files.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Each of twenty rounds starts two threads that write different reports to the same base at once;
// afterwards the JSON file and the page must both come from one report, never a mix of the two or
// one file from each writer.
TEST(ReportFiles, TwoWritersAtOnceLeaveOneWholeReport)
{
    fixture::TempDir dir;
    const std::string base = dir.file("set");
    std::vector<ReportContent> reports(2);
    reports[0].sourcePath = "first.sofa";
    reports[0].treatment = "none";
    reports[1].sourcePath = "second.sofa";
    reports[1].treatment = "minphase";
    // Twenty thousand ITDs make the second report's files the larger ones, so its writes last
    // longer and overlap the first's.
    reports[1].itds.assign(20000, 1.5f);  // a longer file, written for longer
    for (int round = 0; round < 20; ++round)
    {
        std::vector<std::thread> writers;
        for (const ReportContent& report : reports)
            writers.emplace_back([&report, &base] {
                std::string error, cause;
                EXPECT_TRUE(writeReport(report, base, error, cause)) << error;
                EXPECT_TRUE(cause.empty()) << cause;
            });
        for (std::thread& writer : writers)
            writer.join();
        const std::string json = fixture::readFile(reportJsonPath(base));
        // The JSON alone picks the winner; if it matches neither report, winner is 1 and the next
        // check fails.
        const std::size_t winner = json == reportJson(reports[0]) ? 0 : 1;
        EXPECT_EQ(json, reportJson(reports[winner])) << "round " << round;
        EXPECT_EQ(fixture::readFile(reportPagePath(base)), reportPage(reports[winner])) << "round " << round;
    }
    // Once all rounds are done, no entry whose name holds ".quillon-" may be left in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".quillon-"), std::string::npos) << entry.path();
}
