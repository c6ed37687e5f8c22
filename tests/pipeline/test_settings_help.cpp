// The settings table in words: every entry of kSettings appears, and the README's copy is
// the generated one, so a change of the table that is not carried into the README fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "pipeline/settings.h"
#include "pipeline/settings_help.h"

using namespace uptake;

namespace {

std::string readme() {
    std::ifstream in(std::string(UPTAKE_SOURCE_DIR) + "/README.md", std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The lines between the README's markers, without the markers.
std::string readmeSection(const std::string& text) {
    const std::string open = "<!-- settings-table -->\n", close = "<!-- /settings-table -->";
    const auto a = text.find(open);
    const auto b = text.find(close);
    if (a == std::string::npos || b == std::string::npos || b < a)
        return "(no settings-table markers in README.md)";
    return text.substr(a + open.size(), b - a - open.size());
}

TEST(SettingsHelp, ReadmeHoldsTheGeneratedTable) {
    EXPECT_EQ(readmeSection(readme()), settingsMarkdown())
        << "README.md's settings table is out of date: run scripts/readme-settings";
}

TEST(SettingsHelp, EverySettingHasOneLineWithItsName) {
    const std::string text = settingsHelpText();
    const std::string md = settingsMarkdown();
    for (const SettingInfo& info : kSettings) {
        EXPECT_NE(text.find(std::string("\n  ") + info.json + " "), std::string::npos) << info.json;
        EXPECT_NE(md.find(std::string("| `") + info.json + "` |"), std::string::npos) << info.json;
    }
    // header + separator + one row per setting
    EXPECT_EQ(std::count(md.begin(), md.end(), '\n'), static_cast<long>(kSettingCount) + 2);
}

struct HelpCase {
    const char* json;
    const char* line; // as --help-settings shows it, blanks squeezed
};

std::string squeezed(const std::string& s) {
    std::string out;
    for (char c : s)
        if (!(c == ' ' && !out.empty() && out.back() == ' '))
            out += c;
    return out;
}

class SettingsHelpLine : public testing::TestWithParam<HelpCase> {};

// One setting of each kind: range and start value are written as a settings file holds them.
TEST_P(SettingsHelpLine, ShowsLabelRangeAndStart) {
    const std::string text = squeezed(settingsHelpText());
    EXPECT_NE(text.find(std::string("\n ") + GetParam().line + "\n"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SettingsHelpLine,
    testing::Values(HelpCase{"RedBlack", "RedBlack Contrast/brightness (red): Black at 0 to 254 10"},
                    HelpCase{"NucMax", "NucMax Nuclear settings: Max Size 2 to 8192 8192"},
                    HelpCase{"SmallAreas", "SmallAreas Nuclear settings: Small areas true or false true"},
                    HelpCase{"NucleiChannel",
                             "NucleiChannel Channel assignment: Nuclei - in blue \"R\", \"G\" or \"B\" \"B\""}),
    [](const testing::TestParamInfo<HelpCase>& i) { return std::string(i.param.json); });

} // namespace
