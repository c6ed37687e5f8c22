// Settings read back out of workbooks: every setting through writeWorkbook and back, and
// workbooks that must be refused with a message naming the workbook, the sheet and why.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include "report/workbook.h"
#include "report/workbook_reader.h"
#include "tests/report/report_test_util.h"

using namespace uptake;
using namespace uptake::testing;

namespace {

// The settings with one setting moved off its start value: a whole number one step
// down (or up at its minimum), a flag flipped, a channel moved on. Where the flip makes a
// combination the window cannot reach (Sq. with Thr.), the excluded flag is cleared.
Settings withOneChanged(const SettingInfo& info) {
    // The start value comes from a default Settings, so every changed set departs from the
    // defaults through this one setting, plus at most the excluded flag cleared below.
    Settings s;
    const int v = info.get(s);
    switch (info.kind) {
    case SettingKind::Whole:
        // The result stays inside the range: above the minimum it steps down (min 0, v 5 gives 4),
        // and at the minimum it steps up (v 0 gives 1).
        info.set(s, v > info.min ? v - 1 : v + 1);
        break;
    case SettingKind::Flag:
        // For a flag held as 0 or 1, 1 - v turns 0 into 1 and 1 into 0.
        info.set(s, 1 - v);
        // The partner is cleared only when the flip itself makes the set invalid and a partner is
        // named. The caller then asserts that the result has no problem.
        if (settingsProblem(s) && info.excludes != SettingId::None)
            settingInfo(info.excludes).set(s, 0);
        break;
    case SettingKind::Channel:
        // Channel values cycle through 0, 1 and 2, so 2 wraps back to 0.
        info.set(s, (v + 1) % 3);
        break;
    }
    return s;
}

// A set far from the start values: curves bent otherwise, Blacken in Red on, Small areas
// off, the channels swapped, NucDiscrim 300.
Settings changedSet() {
    Settings s;
    s.red = {3, 200, true, true, false, false};
    s.green = {17, 240, false, false, true, true};
    s.blue = {25, 90, true, true, false, true};
    s.nucMin = 40;
    s.nucDiscrim = 300;
    s.nucMax = 5000;
    s.nucExtra = 0;
    s.lookForNuclei = true;
    s.smallAreas = false;
    s.blackenInRed = true;
    s.sugarChannel = FileChannel::G;
    s.calceinChannel = FileChannel::R;
    s.nucleiChannel = FileChannel::B;
    return s;
}

// The figures are left empty; for the reader, only the file name and the settings in the snapshot
// matter.
PictureResult rowWith(const std::string& file, const Settings& s) {
    PictureResult r;
    r.file = file;
    r.snapshot = Snapshot{s, Figures{}};
    return r;
}

// Each entry in kSettings gets its own picture sheet, and changedSet adds one more. A reader that
// mixes up any two settings would then fail on at least one sheet.
TEST(WorkbookReader, EverySettingComesBackFromItsPictureSheet) {
    ScratchFolder dir;
    std::vector<PictureResult> rows;
    std::vector<Settings> expected;
    for (const SettingInfo& info : kSettings) {
        expected.push_back(withOneChanged(info));
        ASSERT_FALSE(settingsProblem(expected.back())) << info.json;
        // A changed set equal to the defaults would let a reader that ignores the sheet and
        // returns defaults still pass.
        ASSERT_NE(expected.back(), Settings{}) << info.json;
        rows.push_back(rowWith(std::string(info.json) + ".png", expected.back()));
    }
    expected.push_back(changedSet());
    ASSERT_FALSE(settingsProblem(expected.back()));
    rows.push_back(rowWith("changed.png", expected.back()));
    const std::string book = dir.folder() + "every.xlsx";
    writeWorkbook(book, dir.folder(), rows);

    const std::vector<std::string> sheets = pictureSheets(book);
    // The count must match the rows, so the Summary sheet is not listed among the picture sheets.
    ASSERT_EQ(sheets.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(sheets[i]);
        // The sheet name is the file name without its last four characters, so "changed.png" gives
        // "changed".
        EXPECT_EQ(sheets[i], rows[i].file.substr(0, rows[i].file.size() - 4));
        EXPECT_EQ(settingsFromWorkbook(book, sheets[i]), expected[i]);
        // This is the same read through a "path:sheet" string, which splitSettingsSource must
        // split back into the workbook path and the sheet.
        EXPECT_EQ(settingsFromSource(splitSettingsSource(book + ":" + sheets[i]), Settings{}), expected[i]);
    }
    // No sheet named: the first picture sheet, not the Summary.
    EXPECT_EQ(settingsFromWorkbook(book, ""), expected[0]);
    // A bare path must resolve to the same first picture sheet.
    EXPECT_EQ(settingsFromSource(splitSettingsSource(book), Settings{}), expected[0]);
}

TEST(WorkbookReader, AFileWhoseNameHoldsAColonIsTakenWhole) {
    ScratchFolder dir;
    const std::string book = dir.folder() + "day:1.xlsx";
    writeWorkbook(book, dir.folder(), {rowWith("a.png", changedSet())});
    // The full string names an existing file, so the colon inside "day:1.xlsx" must not be read as
    // a sheet separator.
    const SettingsSource whole = splitSettingsSource(book);
    EXPECT_EQ(whole.path, book);
    EXPECT_EQ(whole.sheet, "");
    EXPECT_EQ(settingsFromSource(whole, Settings{}), changedSet());
    // Only the appended ":a" is split off; the colon inside the file name stays in the path.
    const SettingsSource split = splitSettingsSource(book + ":a");
    EXPECT_EQ(split.path, book);
    EXPECT_EQ(split.sheet, "a");
    EXPECT_EQ(settingsFromSource(split, Settings{}), changedSet());
}

// Only NucDiscrim is in the JSON. Setting lookForNuclei in base shows that the remaining values
// come from the base passed in, not from the defaults.
TEST(WorkbookReader, ASettingsFileIsStillReadAsJson) {
    ScratchFolder dir;
    const std::string path = dir.folder() + "s.json";
    writeFile(path, "{\"NucDiscrim\": 300}");
    Settings base;
    base.lookForNuclei = true;
    Settings expected = base;
    expected.nucDiscrim = 300;
    EXPECT_EQ(settingsFromSource(splitSettingsSource(path), base), expected);
}

// A picture sheet written cell by cell, laid out as writeWorkbook lays the settings, so
// that single cells can be changed or left out.
struct CellValue {
    // When number is true, only n is written; otherwise only s is written.
    bool number;
    double n;
    std::string s;
};
using Cells = std::map<std::pair<int, int>, std::optional<CellValue>>; // (row, col), 0-based

// The cells reproduce the writer's layout from a Settings, so the tests can corrupt single cells
// before writing.
Cells settingsCells(const Settings& s) {
    Cells cells;
    for (std::size_t i = 0; i < kSettingCount; ++i) {
        const SettingInfo& info = kSettings[i];
        // There are three blocks, each starting at row index 3: the first 11 settings go in
        // columns A and B, settings up to kSettingsBlockCount go in D and E, and the rest go in G
        // and H. For example, index 11 lands at row 3, column 3 (D4), with its value in E4.
        const int row = 3 + static_cast<int>(i < 11 ? i : i < kSettingsBlockCount ? i - 11 : i - kSettingsBlockCount);
        const int col = i < 11 ? 0 : i < kSettingsBlockCount ? 3 : 6;
        const int v = info.get(s);
        cells[{row, col}] = CellValue{false, 0, info.workbookLabel};
        // Whole numbers are written as numbers, flags as the text "set" or "not set", and channels
        // as their letter. The refusal cases check that the reader rejects each of the other
        // forms.
        cells[{row, col + 1}] = info.kind == SettingKind::Whole  ? CellValue{true, double(v), ""}
                                : info.kind == SettingKind::Flag ? CellValue{false, 0, v ? "set" : "not set"}
                                                                 : CellValue{false, 0, channelLetter(v)};
    }
    // These two labelled pairs are not settings. Every accepted workbook in this suite carries
    // them, so the reader has to pass over these labels without refusing.
    cells[{10, 6}] = CellValue{false, 0, "File size (bytes)"};
    cells[{10, 7}] = CellValue{true, 1234, ""};
    cells[{11, 6}] = CellValue{false, 0, "SHA-256"};
    cells[{11, 7}] = CellValue{false, 0, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"};
    return cells;
}

// Sheets are written in vector order. An entry holding nullopt is skipped just like an erased
// entry. A failed ASSERT here returns only from this helper.
void writeSheets(const std::string& path, const std::vector<std::pair<std::string, Cells>>& sheets) {
    lxw_workbook* wb = workbook_new(path.c_str());
    ASSERT_NE(wb, nullptr);
    for (const auto& [name, cells] : sheets) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
        ASSERT_NE(ws, nullptr);
        for (const auto& [where, value] : cells) {
            if (!value)
                continue;
            const auto r = static_cast<lxw_row_t>(where.first);
            const auto c = static_cast<lxw_col_t>(where.second);
            if (value->number)
                worksheet_write_number(ws, r, c, value->n, nullptr);
            else
                worksheet_write_string(ws, r, c, value->s.c_str(), nullptr);
        }
    }
    // The file on disk is complete only after workbook_close succeeds.
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
}

struct BadCase {
    const char* name;
    // The change is applied to the cells before anything is written.
    std::function<void(Cells&)> change; // on the start settings' cells of sheet "pic"
    // An empty string means no sheet is asked for.
    const char* sheet;                  // the sheet asked for
    // This text must appear inside what(), not equal it.
    const char* message;
};

// With this, gtest prints a case by its name rather than by its raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class WorkbookReaderRefuses : public ::testing::TestWithParam<BadCase> {};

CellValue text(const char* s) { return {false, 0, s}; }
CellValue number(double n) { return {true, n, ""}; }

TEST_P(WorkbookReaderRefuses, NamingTheWorkbookTheSheetAndTheCause) {
    ScratchFolder dir;
    const std::string book = dir.folder() + "book.xlsx";
    // Starting from the valid default cells means the case's change is the only fault in the
    // sheet.
    Cells cells = settingsCells(Settings{});
    GetParam().change(cells);
    // Summary comes first, so a request with no sheet named must skip it and land on "pic".
    writeSheets(book, {{"Summary", {}}, {"pic", cells}});
    try {
        settingsFromWorkbook(book, GetParam().sheet);
        // Reached only if the reader returned without throwing.
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(GetParam().message), std::string::npos) << what;
        EXPECT_NE(what.find(book), std::string::npos) << what;
        // With no sheet asked for, the message must name "pic", the sheet the reader chose.
        const std::string sheet = *GetParam().sheet ? GetParam().sheet : "pic";
        EXPECT_NE(what.find(sheet), std::string::npos) << what;
    }
}

// Cells by their sheet reference's parts: row 4 is 3, column B is 1.
INSTANTIATE_TEST_SUITE_P(
    Cells, WorkbookReaderRefuses,
    ::testing::Values(
        BadCase{"MissingLabel", [](Cells& c) { c.erase({5, 3}); c.erase({5, 4}); }, "", "missing setting BlueFull"},
        BadCase{"MissingValue", [](Cells& c) { c.erase({12, 4}); }, "", "NucExtra (\"Ring\") has no value"},
        BadCase{"OutOfRange", [](Cells& c) { c[{12, 4}] = number(21); }, "", "NucExtra is 21, outside 0..20"},
        BadCase{"NotWhole", [](Cells& c) { c[{5, 4}] = number(80.5); }, "", "BlueFull must be a whole number"},
        BadCase{"NumberAsText", [](Cells& c) { c[{5, 4}] = text("80"); }, "", "BlueFull must be a whole number"},
        BadCase{"BadFlag", [](Cells& c) { c[{8, 1}] = text("yes"); }, "", "RedInv must be \"set\" or \"not set\""},
        BadCase{"FlagAsNumber", [](Cells& c) { c[{8, 1}] = number(1); }, "", "RedInv must be \"set\" or \"not set\""},
        BadCase{"BadChannel", [](Cells& c) { c[{9, 7}] = text("blue"); }, "",
                "NucleiChannel must be \"R\", \"G\" or \"B\""},
        BadCase{"UnknownLabel", [](Cells& c) { c[{13, 3}] = text("Gamma"); c[{13, 4}] = number(2); }, "",
                "unknown setting \"Gamma\""},
        BadCase{"LabelTooOften", [](Cells& c) { c[{13, 3}] = text("Low CO"); c[{13, 4}] = number(2); }, "",
                "\"Low CO\" stands more often than the 3 settings"},
        BadCase{"BlackNotBelowFull", [](Cells& c) { c[{3, 1}] = number(200); c[{4, 1}] = number(200); }, "",
                "RedBlack must be below RedFull"},
        BadCase{"SquareAndThird", [](Cells& c) { c[{6, 1}] = text("set"); }, "", "RedSq and RedThr cannot both be true"},
        BadCase{"NoSuchSheet", [](Cells&) {}, "plate 9", "has no picture sheet plate 9; it has pic"}),
    [](const auto& info) { return std::string(info.param.name); });

// The three refusals are a workbook holding only a Summary, a JSON text under an .xlsx name, and a
// path with no file at all.
TEST(WorkbookReader, AWorkbookWithoutPictureSheetsOrNoWorkbookAtAllIsRefused) {
    ScratchFolder dir;
    const std::string summaryOnly = dir.folder() + "summary.xlsx";
    writeSheets(summaryOnly, {{"Summary", {}}});
    const std::string notZip = dir.folder() + "notes.xlsx";
    writeFile(notZip, "{\"RedBlack\": 3}");
    const std::string nothing = dir.folder() + "missing.xlsx";
    const std::pair<std::string, const char*> cases[] = {
        {summaryOnly, "has no picture sheet to take settings from"},
        {notZip, "cannot read the workbook"},
        {nothing, "cannot read the workbook"},
    };
    // Each message must give both the reason and the path, including for the file that does not
    // exist.
    for (const auto& [path, message] : cases) {
        try {
            settingsFromWorkbook(path, "");
            ADD_FAILURE() << path << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    // The same refusals for a sheet named on a file that is not a workbook.
    EXPECT_THROW(settingsFromSource(splitSettingsSource(notZip + ":pic"), Settings{}), std::invalid_argument);
}

// This workbook has only the one sheet, named explicitly, with plain cells and no Summary. It
// still must give back exactly changedSet.
TEST(WorkbookReader, ReadsTheCellsOfAnotherWriterLaidOutTheSameWay) {
    // No formats, no composite, no Summary: only the labels and their values count.
    ScratchFolder dir;
    const std::string book = dir.folder() + "book.xlsx";
    writeSheets(book, {{"pic", settingsCells(changedSet())}});
    EXPECT_EQ(settingsFromWorkbook(book, "pic"), changedSet());
}

} // namespace
