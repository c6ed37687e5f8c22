// Re-running a result: the settings read back from a picture sheet of the workbook that
// uptake-batch wrote give the same figures, for every folder of real pictures.
#include <gtest/gtest.h>

#include "pipeline/settings_file.h"
#include "report/workbook_reader.h"
#include "tests/cli/batch_test_util.h"

using namespace uptake;
using namespace uptake::testing;

namespace {

const std::string kFixtures = UPTAKE_FIXTURES;

// What the batch command runs with when given no settings.
Settings batchStart() {
    Settings s;
    s.lookForNuclei = true;
    return s;
}

// Curves bent otherwise, Blacken in Red on, Small areas off, the channels swapped,
// NucDiscrim 300.
Settings changedSet() {
    Settings s = batchStart();
    s.red.sq = true;
    s.red.thr = false;
    s.green.exp = false;
    s.green.thr = true;
    s.blue.exp = false;
    s.blue.sq = true;
    s.nucDiscrim = 300;
    s.blackenInRed = true;
    s.smallAreas = false;
    s.sugarChannel = FileChannel::G;
    s.calceinChannel = FileChannel::R;
    return s;
}

struct RerunCase {
    const char* folder;
    bool changed;      // the changed set, else the batch's start values
    const char* sheet; // the sheet named after the workbook ("" = none: its first picture sheet)
};

void PrintTo(const RerunCase& c, std::ostream* os) { *os << c.folder << (c.changed ? " changed" : " start"); }

class RerunFromWorkbook : public ::testing::TestWithParam<RerunCase> {};

TEST_P(RerunFromWorkbook, GivesTheSameFigures) {
    const RerunCase& c = GetParam();
    ScratchFolder dir;
    const std::string folder = kFixtures + "/" + c.folder;
    const Settings given = c.changed ? changedSet() : batchStart();
    ASSERT_FALSE(settingsProblem(given));
    const std::string settingsFile = dir.folder() + "given.json";
    writeFile(settingsFile, settingsJson(given));
    const std::string book = dir.folder() + "results.xlsx";

    const BatchRun first = runUptakeBatch({folder, "--settings", settingsFile, "--xlsx", book, "--json"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_FALSE(first.out.empty());

    const std::string source = *c.sheet ? book + ":" + c.sheet : book;
    EXPECT_EQ(settingsFromWorkbook(book, c.sheet), given);

    const BatchRun again = runUptakeBatch({folder, "--settings", source, "--json"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, first.out);
    EXPECT_EQ(jsonLines(again.out).size(), jsonLines(first.out).size());
}

// One sheet per folder and set: the first picture sheet, or one named further on.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, RerunFromWorkbook,
    ::testing::Values(RerunCase{"setA", false, ""}, RerunCase{"setA", true, "plate1_B13_site2"},
                      RerunCase{"setC", false, "cells_frame3"}, RerunCase{"setC", true, ""},
                      RerunCase{"neurons", false, ""}, RerunCase{"neurons", true, "mouse_primary_neuron"},
                      RerunCase{"odd", false, ""}, RerunCase{"odd", true, "tub_h2b_1024x1024"}),
    [](const auto& info) {
        return std::string(info.param.folder) + (info.param.changed ? "Changed" : "Start");
    });

TEST(RerunFromWorkbook, ABadSheetStopsTheRunWithCodeTwo) {
    ScratchFolder dir;
    const std::string folder = kFixtures + "/neurons";
    const std::string book = dir.folder() + "results.xlsx";
    ASSERT_EQ(runUptakeBatch({folder, "--xlsx", book}).exitCode, 0);
    const BatchRun run = runUptakeBatch({folder, "--settings", book + ":Summary", "--json"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("has no picture sheet Summary; it has mouse_primary_neuron"), std::string::npos)
        << run.err;
}

} // namespace
