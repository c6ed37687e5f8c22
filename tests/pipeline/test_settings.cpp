// The settings table: start values, each entry reading and writing its own setting, and
// settings files read and written through it.
#include <gtest/gtest.h>

#include <set>

#include "pipeline/settings.h"
#include "pipeline/settings_file.h"

namespace uptake {
namespace {

// Start values are compared field by field, so a changed default fails with its own name.
TEST(SettingsTable, StartValuesOfTheWindow) {
    const Settings s;
    // Field order follows the brace list: black, full, exp, sq, thr, inv.
    EXPECT_EQ(s.red, (CurveSettings{10, 255, false, false, true, true}));
    EXPECT_EQ(s.green, (CurveSettings{4, 255, true, false, true, true}));
    EXPECT_EQ(s.blue, (CurveSettings{20, 73, true, false, false, false}));
    EXPECT_EQ(s.nucMin, 90);
    EXPECT_EQ(s.nucDiscrim, 420);
    EXPECT_EQ(s.nucMax, 8192);
    EXPECT_EQ(s.nucExtra, 5);
    EXPECT_FALSE(s.lookForNuclei);
    EXPECT_TRUE(s.smallAreas);
    EXPECT_FALSE(s.blackenInRed);
    EXPECT_EQ(s.sugarChannel, FileChannel::R);
    EXPECT_EQ(s.calceinChannel, FileChannel::G);
    EXPECT_EQ(s.nucleiChannel, FileChannel::B);
    // The defaults themselves pass the consistency check.
    EXPECT_EQ(settingsProblem(s), std::nullopt);
}

// Each entry at its position, with names unique, and its accessors touching its own
// setting alone: set one entry away from its start, and only that entry reads changed.
TEST(SettingsTable, EveryEntryReadsAndWritesItsOwnSetting) {
    // Sets of names seen so far; a failed insert means a duplicate name.
    std::set<std::string> json, controls;
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
        const SettingInfo& info = kSettings[i];
        // An entry's id equals its index, so kSettings[id] finds it.
        EXPECT_EQ(static_cast<std::size_t>(info.id), i) << info.json;
        EXPECT_TRUE(json.insert(info.json).second) << info.json;
        EXPECT_TRUE(controls.insert(info.control).second) << info.control;
        // min <= start <= max, so the value chosen below is always in range.
        EXPECT_LE(info.min, info.start);
        EXPECT_LE(info.start, info.max);
        Settings s;
        // Moves to max, or to min when start already sits at max. For example, NucMax starts at
        // 8192, its maximum, so it is set to its minimum.
        const int other = info.start == info.max ? info.min : info.max;
        // Written into fresh defaults, so only this one entry differs from start.
        info.set(s, other);
        for (const SettingInfo& each : kSettings)
            EXPECT_EQ(each.get(s), each.id == info.id ? other : each.start) << info.json << " -> " << each.json;
        // Lookup returns the table entry's own address, not a copy.
        EXPECT_EQ(findSetting(info.json), &info);
    }
    // "RedBlack" is a known setting, so this shows lookup is case-sensitive.
    EXPECT_EQ(findSetting("Redblack"), nullptr);
}

// Every setting is moved away from its start value, so a key missing from the file would show as a
// mismatch.
TEST(SettingsFile, RoundTripOfEverySetting) {
    Settings s;
    s.red = {0, 1, true, true, false, false};
    s.green = {254, 255, false, false, true, true};
    s.blue = {3, 200, false, false, true, true};
    s.nucMin = 0;
    s.nucDiscrim = 7;
    s.nucMax = 9;
    s.nucExtra = 20;
    s.lookForNuclei = true;
    s.smallAreas = false;
    s.blackenInRed = true;
    s.sugarChannel = FileChannel::B;
    s.calceinChannel = FileChannel::R;
    s.nucleiChannel = FileChannel::R;
    // settingsJson writes every setting, named by its json key.
    const std::string text = settingsJson(s);
    for (const SettingInfo& info : kSettings)
        EXPECT_NE(text.find(std::string("\"") + info.json + "\": "), std::string::npos) << info.json;
    Settings back;
    // Read into fresh defaults, so a key skipped on reading would leave its start value.
    applySettingsJson(text, back);
    EXPECT_EQ(back, s);
}

// A case name used as the gtest name, the file text, and a fragment its error message must
// contain.
struct BadFile {
    const char* name;
    const char* json;
    const char* message;
};
// Prints only the case name instead of the raw fields.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class SettingsFileRefuses : public ::testing::TestWithParam<BadFile> {};

// A refused file changes nothing, and huge numbers are refused before any conversion.
TEST_P(SettingsFileRefuses, WithAMessageAndNoChange) {
    // NucExtra is moved from its start, so a file that wrote NucExtra before failing would show
    // the change.
    Settings s;
    s.nucExtra = 7;
    // Kept to prove the refused file left every setting as it was.
    const Settings before = s;
    try {
        // Several bad files also hold a valid entry; none of it may be applied.
        applySettingsJson(GetParam().json, s);
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        // Only a fragment of the message is checked.
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
    // Nothing changed, not even the valid entries read before the bad one.
    EXPECT_EQ(s, before);
}

// Covers a huge double and 2^63 past the integer range, wrong types and an unknown key. It also
// covers settings valid alone but refused in combination: RedBlack equal to RedFull, GreenSq on
// together with GreenThr, NucDiscrim not below NucMax.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileRefuses,
    ::testing::Values(BadFile{"Huge", R"({"NucExtra": 1, "RedBlack": 1e300})", "RedBlack is 1e+300, outside 0..254"},
                      BadFile{"TwoToThe63", R"({"NucMax": 9223372036854775808})", "NucMax is"},
                      BadFile{"Negative", R"({"NucMin": -1})", "NucMin is -1, outside 0..8190"},
                      BadFile{"Fraction", R"({"NucMin": 1.5})", "NucMin must be a whole number"},
                      BadFile{"FlagAsNumber", R"({"SmallAreas": 0})", "SmallAreas must be true or false"},
                      BadFile{"Channel", R"({"SugarChannel": "r"})", "SugarChannel must be"},
                      BadFile{"Unknown", R"({"NucExtra": 1, "Ring": 3})", "unknown setting Ring"},
                      BadFile{"FullBelowBlack", R"({"RedBlack": 100, "RedFull": 100})", "RedBlack must be below RedFull"},
                      BadFile{"SqAndThr", R"({"GreenSq": true})", "GreenSq and GreenThr cannot both be true"},
                      BadFile{"DiscrimAboveMax", R"({"NucDiscrim": 8192})", "NucDiscrim is 8192, outside 1..8191"},
                      BadFile{"MaxBelowDiscrim", R"({"NucMax": 400})", "NucDiscrim must be below NucMax"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace uptake
