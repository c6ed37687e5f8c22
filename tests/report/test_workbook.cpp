#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "pipeline/bmp_buffer.h"
#include "report/workbook.h"
#include "report_test_util.h"

using namespace uptake;
using namespace uptake::testing;

namespace {

// The captions of a result row in the order the row shows them, written out here so the
// figures' table is checked against them.
const std::array<std::string, 10> kCaptions = {
    "Viable\r\nNuclei",
    "Percentage\r\nof viable cells",
    "Total number of\r\ngreen pixels",
    "Green pixels in\r\nneurite area",
    "Neurite area\r\nper cell",
    "Red pixels in\r\nshown picture",
    "Red pixels that\r\nare also green",
    "Red pixels in\r\nneurites per cell",
    "Total red\r\nintensity per cell",
    "Red-intensity in\r\nneurites per cell",
};
const char* const kColumns[10] = {"B", "C", "D", "E", "F", "G", "H", "I", "J", "K"};

const std::string kBlack = "000000", kWhite = "FFFFFF", kRed = "FF0000", kLime = "00FF00", kSky = "A6CAF0";

ReadCell str(const std::string& v, const std::string& fill = "-", const std::string& font = "-") {
    return {"s", v, fill, font};
}
ReadCell num(const std::string& v, const std::string& fill = "-") { return {"n", v, fill, "-"}; }
ReadCell formula(const std::string& v) { return {"f", v, "-", "-"}; }

// A 3 x 2 composite whose six pixels all differ in every channel; alpha bytes are set
// to show they are dropped.
//   top row:     (10,20,30) (40,50,60) (70,80,90)      as red, green, blue
//   bottom row:  (1,2,3)    (4,5,6)    (7,8,9)
std::vector<uint8_t> tinyComposite() {
    BmpBuffer b(3, 2);
    const uint8_t rgb[2][3][3] = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},           // r = 0, bottom
                                  {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}}; // r = 1, top
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 3; ++x) {
            const int64_t p = b.pixelPosition(x, r);
            b.at(p) = rgb[r][x][2];
            b.at(p + 1) = rgb[r][x][1];
            b.at(p + 2) = rgb[r][x][0];
            b.at(p + 3) = 0xEE;
        }
    return b.bytes();
}
const std::string kTinyRgbHex = "0a141e28323c46505a" "010203040506070809";

// Figures in table order; the percentage from its two numbers. A -1 leaves the figure
// not computed.
Figures figures(std::array<int64_t, 10> v, int64_t viable, int64_t small) {
    Figures f;
    for (std::size_t k = 0; k < 10; ++k)
        if (k != figureIndex(Figure::PercentViable) && v[k] != -1)
            f.counts[k] = v[k];
    f.share = Figures::ViableShare{viable, small};
    return f;
}

Snapshot startSnapshot() {
    // The window's start settings and figures of a load.
    return Snapshot{Settings{}, figures({12, 0, 5000, 4000, 333, 6000, -3, 4, -1, -1}, 12, 3)};
}

// Three listed pictures, the second inactive, the third never loaded (no composite, no
// snapshot) and named with an upper-case extension.
std::vector<PictureResult> threeRows() {
    PictureResult day;
    day.file = "day.1.png";
    day.figures = figures({13, 0, 5100, 4100, 340, 6100, 7, 1, -1, -1}, 13, 2);
    day.snapshot = startSnapshot();
    day.compositeBmp = tinyComposite();
    day.bytes = 1234567;
    day.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    PictureResult off = day;
    off.file = "off.png";
    off.active = false;
    off.figures = figures({99, 0, 99, 99, 99, 99, 99, 99, 99, 99}, 99, 0);
    PictureResult cells;
    cells.file = "Cells.PNG";
    cells.figures = figures({1, 0, 3, 4, 5, 6, 7, 8, 9, 10}, 1, 1);
    return {day, off, cells};
}

// The cells every picture sheet holds before its figures, for a snapshot s whose
// values the reader returns as given.
std::map<std::string, ReadCell> pictureSheetHead(const std::string& folder, const std::string& caption,
                                                 const std::map<std::string, ReadCell>& values) {
    std::map<std::string, ReadCell> m = {
        {"A1", str("Folder:")},   {"B1", str(folder)},       {"A2", str("File:")},     {"B2", str(caption)},
        {"A4", str("Low CO", kRed)},   {"A5", str("High CO", kRed)},  {"A6", str("Expand", kRed)},
        {"A7", str("Squared", kRed)},  {"A8", str("Third", kRed)},    {"A9", str("Inverted", kRed)},
        {"A10", str("Low CO", kLime)}, {"A11", str("High CO", kLime)}, {"A12", str("Expand", kLime)},
        {"A13", str("Squared", kLime)}, {"A14", str("Third", kLime)}, {"D4", str("Inverted", kLime)},
        {"D5", str("Low CO", kSky)},   {"D6", str("High CO", kSky)},  {"D7", str("Expand", kSky)},
        {"D8", str("Squared", kSky)},  {"D9", str("Third", kSky)},    {"D10", str("Inverted", kSky)},
        {"D11", str("Min Size")},      {"D12", str("Max Size")},      {"D13", str("Ring")},
        // The settings the block leaves out, and the file, beside it.
        {"G4", str("Discrim. Size")},  {"G5", str("Look for nuclei")}, {"G6", str("Small areas")},
        {"G7", str("Blacken in Red")}, {"G8", str("Sugar channel")},   {"G9", str("Calcein channel")},
        {"G10", str("Nuclei channel")}, {"G11", str("File size (bytes)")}, {"G12", str("SHA-256")},
    };
    for (int k = 0; k < 10; ++k)
        m[std::string(kColumns[k]) + "16"] = str(kCaptions[k], kSky);
    for (const auto& [coord, cell] : values)
        m[coord] = cell;
    return m;
}

} // namespace

TEST(Workbook, ThreeRowsWithTheSecondInactive) {
    ScratchFolder dir;
    const std::vector<PictureResult> in = threeRows();
    const std::vector<PictureResult> before = in;
    const std::string path = dir.folder() + "book.xlsx";
    writeWorkbook(path, dir.folder(), in, "the test");
    EXPECT_EQ(in, before) << "the export changed its input";
    EXPECT_EQ(listFolder(dir.folder()), std::vector<std::string>{"book.xlsx"}) << "no temporary file left";

    const ReadWorkbook wb = readWorkbook(path);
    EXPECT_EQ(wb.sheets, (std::vector<std::string>{"Summary", "day1", "Cells"}));

    // Summary: lines in sheet rows 6 and 8 by row index; row 7 stays empty.
    std::map<std::string, ReadCell> summary = {
        {"B2", str("Folder:")},
        {"C2", str(dir.folder())},
        {"A5", str("File name", kBlack, kWhite)},
        {"A6", str("day.1.png", kSky)},
        {"A8", str("Cells.PNG", kSky)},
        {"B6", num("13.0")},
        {"C6", formula("=(13/(13+2))*100")},
        {"D6", num("5100.0")},
        {"E6", num("4100.0")},
        {"F6", num("340.0")},
        {"G6", num("6100.0")},
        {"H6", num("7.0")},
        {"I6", num("1.0")},
        {"L5", str("Error", kBlack, kWhite)},
    };
    for (int k = 0; k < 10; ++k) {
        summary[std::string(kColumns[k]) + "5"] = str(kCaptions[k], kSky);
        summary[std::string(kColumns[k]) + "8"] = num(std::to_string(k + 1) + ".0");
    }
    summary["C8"] = formula("=(1/(1+1))*100");
    EXPECT_EQ(wb.cells.at("Summary"), summary);
    EXPECT_EQ(wb.widths.at("Summary").at("A"), 45.7109375)
        << "width 45 is stored with the cell padding of 5 pixels at a 7-pixel digit";

    // The picture sheet of day.1.png: the snapshot's settings and figures, as numbers
    // where they read as numbers; the percentage as a formula; the neurite area per cell
    // in column F.
    const auto day = pictureSheetHead(dir.folder(), "day.1.png",
                                      {
                                          {"B4", num("10.0", kRed)},
                                          {"B5", num("255.0", kRed)},
                                          {"B6", str("not set", kRed)},
                                          {"B7", str("not set", kRed)},
                                          {"B8", str("set", kRed)},
                                          {"B9", str("set", kRed)},
                                          {"B10", num("4.0", kLime)},
                                          {"B11", num("255.0", kLime)},
                                          {"B12", str("set", kLime)},
                                          {"B13", str("not set", kLime)},
                                          {"B14", str("set", kLime)},
                                          {"E4", str("set", kLime)},
                                          {"E5", num("20.0", kSky)},
                                          {"E6", num("73.0", kSky)},
                                          {"E7", str("set", kSky)},
                                          {"E8", str("not set", kSky)},
                                          {"E9", str("not set", kSky)},
                                          {"E10", str("not set", kSky)},
                                          {"E11", num("90.0")},
                                          {"E12", num("8192.0")},
                                          {"E13", num("5.0")},
                                          {"B17", num("12.0")},
                                          {"C17", formula("=(12/(12+3))*100")},
                                          {"D17", num("5000.0")},
                                          {"E17", num("4000.0")},
                                          {"F17", num("333.0")},
                                          {"G17", num("6000.0")},
                                          {"H17", num("-3.0")},
                                          {"I17", num("4.0")},
                                          {"H4", num("420.0")},
                                          {"H5", str("not set")},
                                          {"H6", str("set")},
                                          {"H7", str("not set")},
                                          {"H8", str("R")},
                                          {"H9", str("G")},
                                          {"H10", str("B")},
                                          {"H11", num("1234567.0")},
                                          {"H12", str("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08")},
                                      });
    EXPECT_EQ(wb.cells.at("day1"), day);

    // Readers that do not recalculate show the stored results of the percentages.
    EXPECT_EQ(wb.cached.at("Summary"),
              (std::map<std::string, std::string>{{"C6", "n 86.66666666666667"}, {"C8", "n 50"}}));
    EXPECT_EQ(wb.cached.at("day1"), (std::map<std::string, std::string>{{"C17", "n 80"}}));
    // Two-line captions wrap in rows tall enough for both lines.
    std::vector<std::string> summaryCaptions, sheetCaptions;
    for (const char* c : kColumns) {
        summaryCaptions.push_back(std::string(c) + "5");
        sheetCaptions.push_back(std::string(c) + "16");
    }
    EXPECT_EQ(wb.wrapped.at("Summary"), summaryCaptions);
    EXPECT_EQ(wb.wrapped.at("day1"), sheetCaptions);
    EXPECT_EQ(wb.heights.at("Summary"), (std::map<int, double>{{5, 30.0}}));
    EXPECT_EQ(wb.heights.at("day1"), (std::map<int, double>{{16, 30.0}}));
    // The composite keeps its own size (9525 EMU a pixel) whatever the cells around it.
    EXPECT_EQ(wb.anchors, std::vector<std::string>{"day1 oneCellAnchor - 28575 19050"});

    EXPECT_EQ(wb.properties.at("creator"), "Uptake " UPTAKE_VERSION);
    EXPECT_EQ(wb.properties.at("company"), "Uptake");
    EXPECT_EQ(wb.properties.at("title"), "Uptake results for " + dir.folder());
    EXPECT_NE(wb.properties.at("description").find(dir.folder()), std::string::npos);
    EXPECT_NE(wb.properties.at("description").find("the test"), std::string::npos);
    EXPECT_TRUE(wb.properties.count("subject"));
    EXPECT_TRUE(wb.properties.count("created"));

    // The never-loaded row: its empty settings keep their fills, and it has no picture.
    std::map<std::string, ReadCell> blanks;
    for (const char* c : {"B4", "B5", "B6", "B7", "B8", "B9"})
        blanks[c] = str("", kRed);
    for (const char* c : {"B10", "B11", "B12", "B13", "B14", "E4"})
        blanks[c] = str("", kLime);
    for (const char* c : {"E5", "E6", "E7", "E8", "E9", "E10"})
        blanks[c] = str("", kSky);
    EXPECT_EQ(wb.cells.at("Cells"), pictureSheetHead(dir.folder(), "Cells.PNG", blanks));

    ASSERT_EQ(wb.images.size(), 1u);
    const ReadImage& img = wb.images[0];
    EXPECT_EQ(img.sheet, "day1");
    EXPECT_EQ(img.col, 1); // B
    EXPECT_EQ(img.row, 18); // 19
    EXPECT_EQ(img.colOff, 0);
    EXPECT_EQ(img.rowOff, 0);
    EXPECT_EQ(img.width, 3);
    EXPECT_EQ(img.height, 2);
    EXPECT_EQ(img.rgbHex, kTinyRgbHex);
}

// A failed picture says why on its Summary line and its sheet; a percentage of no nuclei
// and no small areas keeps its formula but stores no number that would read as 0 %.
TEST(Workbook, FailedPictureAndPercentageOfNothing) {
    ScratchFolder dir;
    std::vector<PictureResult> in = threeRows();
    in[0].error = "Floating point division by zero";
    in[2].figures = figures({0, 0, -1, -1, -1, -1, -1, -1, -1, -1}, 0, 0);
    in[2].snapshot = Snapshot{Settings{}, in[2].figures};
    const std::string path = dir.folder() + "book.xlsx";
    writeWorkbook(path, dir.folder(), in);
    const ReadWorkbook wb = readWorkbook(path);

    EXPECT_EQ(wb.cells.at("Summary").at("L6"), str("Floating point division by zero"));
    EXPECT_FALSE(wb.cells.at("Summary").count("L8")) << "no error, no text";
    EXPECT_EQ(wb.cells.at("day1").at("A18"), str("Error:"));
    EXPECT_EQ(wb.cells.at("day1").at("B18"), str("Floating point division by zero"));
    EXPECT_FALSE(wb.cells.at("Cells").count("A18"));

    EXPECT_EQ(wb.cells.at("Summary").at("C8"), formula("=(0/(0+0))*100"));
    EXPECT_EQ(wb.cached.at("Summary").at("C8"), "str ");
    EXPECT_EQ(wb.cached.at("Cells").at("C17"), "str ");
    EXPECT_TRUE(wb.properties.at("description").find("Uptake " UPTAKE_VERSION) != std::string::npos)
        << "without an origin the program itself is named";
}

TEST(Workbook, EveryCompositeLandsOnItsOwnSheet) {
    ScratchFolder dir;
    std::vector<PictureResult> in = threeRows();
    in[1].active = true; // off.png now has a sheet and the same tiny composite
    in[2].compositeBmp = BmpBuffer(512, 512).bytes();
    const std::string path = dir.folder() + "book.xlsx";
    writeWorkbook(path, dir.folder(), in);
    const ReadWorkbook wb = readWorkbook(path);
    EXPECT_EQ(wb.sheets, (std::vector<std::string>{"Summary", "day1", "off", "Cells"}));
    ASSERT_EQ(wb.images.size(), 3u);
    EXPECT_EQ(wb.images[0].sheet, "day1");
    EXPECT_EQ(wb.images[1].sheet, "off");
    EXPECT_EQ(wb.images[2].sheet, "Cells");
    EXPECT_EQ(wb.images[2].width, 512);
    EXPECT_EQ(wb.images[2].height, 512);
    for (const auto& img : wb.images) {
        EXPECT_EQ(img.col, 1);
        EXPECT_EQ(img.row, 18);
    }
    EXPECT_TRUE(wb.cells.at("Summary").count("A7")) << "an active second row has its line in row 7";
}

// The sheet names given one after another to the rows of one workbook.
TEST(SheetName, RuleNameOrADerivedValidUniqueName) {
    const std::string e40 = [] {
        std::string s;
        for (int i = 0; i < 40; ++i)
            s += "\xC3\xA9"; // é, one UTF-16 unit
        return s;
    }();
    const std::string smiley = "\xF0\x9F\x98\x80"; // U+1F600, two UTF-16 units
    std::string smileys16, smileys15;
    for (int i = 0; i < 16; ++i)
        smileys16 += smiley;
    for (int i = 0; i < 15; ++i)
        smileys15 += smiley;

    const struct {
        std::string caption, want;
    } cases[] = {
        {"day.1.png", "day1"},                // the rule: text before ".png", dots removed
        {"sample.01.png.png", "sample01"},     // the first ".png" ends the name
        {"Cells.PNG", "Cells"},                // no ".png" (case-sensitive): derived, extension dropped
        {"Day.1.png", "Day.1"},                // "day1" is taken, ignoring case; derived "Day.1" is free
        {"summary.png", "summary (2)"},        // "Summary" is always taken
        {"a:b*c?.png", "a_b_c_"},              // refused characters become "_"
        {"[x]\\y/z.png", "_x__y_z"},
        {"'quoted'.png", "_quoted_"},          // no apostrophe at either end
        {"it's.png", "it's"},                  // one inside is fine
        {"abcdefghijklmnopqrstuvwxyz0123456789.png", "abcdefghijklmnopqrstuvwxyz01234"}, // cut to 31
        {"abcdefghijklmnopqrstuvwxyz01234XYZ.png", "abcdefghijklmnopqrstuvwxyz0 (2)"}, // 27 + suffix
        {"x.png", "x"},
        {"X.png", "X (2)"},
        {"x.PNG", "x (3)"},
        {"History.png", "History (2)"},        // reserved by the spreadsheet
        {"\xC3\xA4.png", "\xC3\xA4"},          // ä
        {"\xC3\x84.png", "\xC3\x84 (2)"},      // Ä is the same name, ignoring case
        {e40 + ".png", e40.substr(0, 62)},     // 31 characters of two bytes each
        {smileys16 + ".png", smileys15},       // 32 units: cut between characters, to 30
        {"bad\xFF.png", "bad_"},               // a byte that is no UTF-8
        {".png", ".png"},                      // empty rule name; nothing to drop before a leading "."
        {"", "Picture"},
        {"??", "__"},
    };
    std::vector<std::string> used = {"Summary"};
    for (const auto& c : cases) {
        const std::size_t before = used.size();
        EXPECT_EQ(sheetName(c.caption, used), c.want) << "caption " << c.caption;
        ASSERT_EQ(used.size(), before + 1);
        EXPECT_EQ(used.back(), c.want);
    }
}

TEST(SheetName, NamesAreAcceptedByTheReader) {
    ScratchFolder dir;
    std::vector<PictureResult> in;
    std::vector<std::string> want = {"Summary"};
    std::vector<std::string> used = {"Summary"};
    for (const std::string caption :
         {"a:b*c?.png", "Summary.png", "x.png", "X.png", "abcdefghijklmnopqrstuvwxyz0123456789.png",
          "abcdefghijklmnopqrstuvwxyz01234XYZ.png", "'q'.png", "bad\xFF.png", "Cells.PNG"}) {
        PictureResult r;
        r.file = caption;
        in.push_back(r);
        want.push_back(sheetName(caption, used));
    }
    writeWorkbook(dir.folder() + "names.xlsx", dir.folder(), in);
    const ReadWorkbook wb = readWorkbook(dir.folder() + "names.xlsx");
    EXPECT_EQ(wb.sheets, want);
    // The file name itself is shown whole, a byte that is no UTF-8 as U+FFFD.
    EXPECT_EQ(wb.cells.at("bad_").at("B2").value, "bad\xEF\xBF\xBD.png");
}

TEST(Workbook, NeverReplacesAnExistingFile) {
    ScratchFolder dir;
    const std::string path = dir.folder() + "book.xlsx";
    writeFile(path, "an earlier export");
    try {
        writeWorkbook(path, dir.folder(), threeRows());
        FAIL() << "an existing workbook was replaced";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(path), "an earlier export");
    EXPECT_EQ(listFolder(dir.folder()), std::vector<std::string>{"book.xlsx"});
}

TEST(Workbook, ReadOnlyFolderGivesAClearErrorAndLeavesNothing) {
    ScratchFolder dir;
    writeFile(dir.folder() + "a.png", "picture");
    ASSERT_EQ(::chmod(dir.folder().c_str(), 0555), 0);
    const std::string path = dir.folder() + "book.xlsx";
    const std::string message = runUnprivileged([&] {
        try {
            writeWorkbook(path, dir.folder(), threeRows());
            return std::string("no exception");
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
    });
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
    EXPECT_EQ(listFolder(dir.folder()), std::vector<std::string>{"a.png"});
    EXPECT_EQ(readFile(dir.folder() + "a.png"), "picture");
}

TEST(Workbook, FailuresLeaveNoFile) {
    ScratchFolder dir;
    const std::string path = dir.folder() + "book.xlsx";

    EXPECT_THROW(writeWorkbook(path, dir.folder(), {}), std::runtime_error) << "no result rows";

    std::vector<PictureResult> broken = threeRows();
    broken[0].compositeBmp = {'B', 'M', 0, 0};
    try {
        writeWorkbook(path, dir.folder(), broken);
        FAIL() << "a damaged composite was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("day.1.png"), std::string::npos) << e.what();
    }

    std::vector<PictureResult> huge = threeRows();
    huge[0].file = std::string(40000, 'x') + ".png"; // over the spreadsheet's 32767 characters a cell
    EXPECT_THROW(writeWorkbook(path, dir.folder(), huge), std::runtime_error);

    EXPECT_EQ(listFolder(dir.folder()), std::vector<std::string>{});
}

TEST(WorkbookPath, FolderNameAndLocalTime) {
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    const std::time_t when = 1700000000; // 2023-11-14 22:13:20 UTC
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    EXPECT_EQ(workbookPath("/data/run 7/", when), "/data/run 7/run 7 results 2023-11-14 221320.xlsx");
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    EXPECT_EQ(workbookPath("/data/plate/", when), "/data/plate/plate results 2023-11-14 231320.xlsx");
    EXPECT_EQ(workbookPath("/", when), "/results 2023-11-14 231320.xlsx");
    if (oldTz)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(CompositePng, RowsTopDownAsRgb) {
    const std::vector<uint8_t> bmp = tinyComposite();
    const std::vector<uint8_t> before = bmp;
    const std::vector<uint8_t> png = compositePng(bmp);
    EXPECT_EQ(bmp, before);
    ASSERT_GT(png.size(), 8u + 25 + 12 + 12);
    const std::vector<uint8_t> head(png.begin(), png.begin() + 33);
    const std::vector<uint8_t> wantHead = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',        // signature
                                           0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 3, 0, 0, 0, 2, // 3 x 2
                                           8, 2, 0, 0, 0,                                     // 8-bit RGB
                                           0x12, 0x16, 0xF1, 0x4D};                          // CRC-32 of type and data
    EXPECT_EQ(head, wantHead);
    // The IDAT chunk inflates to two scanlines of filter byte 0 and RGB triples.
    const uint32_t idatSize = uint32_t(png[33]) << 24 | uint32_t(png[34]) << 16 | uint32_t(png[35]) << 8 | png[36];
    ASSERT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
    std::vector<uint8_t> raw(64);
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawSize, png.data() + 41, idatSize), Z_OK);
    raw.resize(rawSize);
    EXPECT_EQ(raw, (std::vector<uint8_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const std::vector<uint8_t> tail(png.end() - 12, png.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));

    EXPECT_THROW(compositePng({}), std::invalid_argument);
    EXPECT_THROW(compositePng({'B', 'M', 1, 2, 3}), std::invalid_argument);
}

namespace {

uint32_t get32be(const std::vector<uint8_t>& b, std::size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// What a PNG file of the encoder's forms holds, read with zlib alone: every chunk's CRC
// checked, the IDAT chunks joined and inflated, each scanline's filter byte removed and
// its filter undone (every scanline must have the one filter given: 0, none, for
// encodePng, 2, up, for the views' quick form; any other counts as a fault).
struct DecodedPng {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> ihdrTail;   // depth, colour type, compression, filter, interlace
    std::vector<uint8_t> idat;       // the deflated stream as stored
    std::vector<uint8_t> rgb;        // top row first
    std::vector<std::string> chunks; // chunk types in file order
};

DecodedPng decodePng(const std::vector<uint8_t>& png, uint8_t filter = 0) {
    DecodedPng d;
    const std::vector<uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || !std::equal(signature.begin(), signature.end(), png.begin()))
        throw std::runtime_error("no PNG signature");
    for (std::size_t at = 8; at < png.size();) {
        if (at + 12 > png.size())
            throw std::runtime_error("truncated chunk");
        const uint32_t size = get32be(png, at);
        if (at + 12 + size > png.size())
            throw std::runtime_error("truncated chunk data");
        const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               png.begin() + static_cast<std::ptrdiff_t>(at + 8));
        if (crc32(0L, png.data() + at + 4, 4 + size) != get32be(png, at + 8 + size))
            throw std::runtime_error("bad CRC in " + type);
        const auto data = png.begin() + static_cast<std::ptrdiff_t>(at + 8);
        if (type == "IHDR") {
            const std::vector<uint8_t> ihdr(data, data + size);
            d.width = get32be(ihdr, 0);
            d.height = get32be(ihdr, 4);
            d.ihdrTail.assign(ihdr.begin() + 8, ihdr.end());
        } else if (type == "IDAT") {
            d.idat.insert(d.idat.end(), data, data + size);
        }
        d.chunks.push_back(type);
        at += 12 + size;
    }
    const std::size_t line = 1 + 3 * std::size_t(d.width);
    std::vector<uint8_t> raw(line * d.height);
    uLongf rawSize = raw.size();
    if (uncompress(raw.data(), &rawSize, d.idat.data(), d.idat.size()) != Z_OK || rawSize != raw.size())
        throw std::runtime_error("IDAT does not inflate to " + std::to_string(raw.size()) + " bytes");
    for (std::size_t y = 0; y < d.height; ++y) {
        if (raw[y * line] != filter)
            throw std::runtime_error("filter " + std::to_string(raw[y * line]) + " in row " + std::to_string(y));
        d.rgb.insert(d.rgb.end(), raw.begin() + static_cast<std::ptrdiff_t>(y * line + 1),
                     raw.begin() + static_cast<std::ptrdiff_t>((y + 1) * line));
        if (filter == 2 && y > 0) // each byte was stored minus the byte above it
            for (std::size_t i = y * (line - 1); i < (y + 1) * (line - 1); ++i)
                d.rgb[i] = static_cast<uint8_t>(d.rgb[i] + d.rgb[i - (line - 1)]);
    }
    return d;
}

// The buffer's pixels as red, green, blue, top row first, read through at().
std::vector<uint8_t> rgbTopDown(const BmpBuffer& b) {
    std::vector<uint8_t> rgb;
    for (int r = b.height() - 1; r >= 0; --r)
        for (int x = 0; x < b.width(); ++x) {
            const int64_t p = b.pixelPosition(x, r);
            rgb.insert(rgb.end(), {b.at(p + 2), b.at(p + 1), b.at(p)});
        }
    return rgb;
}

BmpBuffer noise(int w, int h, uint32_t seed) {
    BmpBuffer b(w, h);
    uint32_t s = seed;
    for (int64_t p = kFirstPixel; p <= b.length(); ++p) {
        s = s * 1664525u + 1013904223u;
        b.at(p) = static_cast<uint8_t>(s >> 24);
    }
    return b;
}

// b with every pixel's colour bytes but the one at byte (0 blue, 1 green, 2 red) cleared;
// the fourth byte keeps its noise, which no PNG carries.
BmpBuffer oneColour(BmpBuffer b, int byte) {
    for (int64_t p = kFirstPixel; p < b.length(); p += 4)
        for (int k = 0; k < 3; ++k)
            if (k != byte)
                b.at(p + k) = 0;
    return b;
}

// Red only but for one pixel that is red and green, in the second row from the bottom:
// the one-colour form is given up late, after most rows were read.
BmpBuffer redThenGreenLate() {
    BmpBuffer b = oneColour(noise(40, 30, 9), 2);
    b.at(b.pixelPosition(33, 1) + 1) = 1;
    return b;
}

// Blue only, and black up to the sixth pixel of the third row from the bottom (the rows
// come bottom-up in the buffer, so the black comes first there).
BmpBuffer blackThenBlue() {
    BmpBuffer b = oneColour(noise(19, 9, 10), 0);
    for (int y = 0; y <= 2; ++y)
        for (int x = 0; x < 19; ++x)
            if (y < 2 || x < 5)
                b.at(b.pixelPosition(x, y)) = 0;
    b.at(b.pixelPosition(5, 2)) = 77;
    return b;
}

// Odd widths (scanlines of 3w + 1 bytes), single rows and columns, and a full working
// picture of noise whose deflated data spans many blocks; pictures of one colour, as
// most views are, and of one colour up to a pixel of two.
std::vector<std::pair<const char*, BmpBuffer>> encoderCases() {
    return {
        {"1 x 1 red", oneColour(noise(1, 1, 11), 2)},
        {"37 x 5 green", oneColour(noise(37, 5, 12), 1)},
        {"black up to a blue pixel", blackThenBlue()},
        {"red up to a red and green pixel late", redThenGreenLate()},
        {"first pixel red and blue", [] {
             BmpBuffer b = oneColour(noise(8, 8, 13), 2);
             const int64_t first = b.pixelPosition(0, 0); // the bottom left, first in the buffer
             b.at(first) = 200;
             b.at(first + 2) = 100;
             return b;
         }()},
        {"512 x 512 blue", oneColour(noise(512, 512, 14), 0)},
        {"3 x 2 distinct", BmpBuffer::fromBytes(tinyComposite())},
        {"1 x 1", noise(1, 1, 1)},
        {"7 x 1", noise(7, 1, 2)},
        {"1 x 5", noise(1, 5, 3)},
        {"5 x 3", noise(5, 3, 4)},
        {"6 x 2", noise(6, 2, 7)}, // the fewest pixels a row of four-pixel steps takes
        {"9 x 3", noise(9, 3, 8)},
        {"512 x 512", noise(512, 512, 5)},
    };
}

} // namespace

TEST(EncodePng, EveryPixelReadsBackExactly) {
    for (const auto& [name, b] : encoderCases()) {
        SCOPED_TRACE(name);
        const BmpBuffer before = b;
        const std::vector<uint8_t> png = encodePng(b);
        EXPECT_EQ(b, before);
        const DecodedPng d = decodePng(png);
        EXPECT_EQ(d.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
        EXPECT_EQ(d.width, uint32_t(b.width()));
        EXPECT_EQ(d.height, uint32_t(b.height()));
        EXPECT_EQ(d.ihdrTail, (std::vector<uint8_t>{8, 2, 0, 0, 0})); // 8-bit RGB, no interlace
        ASSERT_EQ(d.rgb, rgbTopDown(b));

        // The deflated data is zlib's fastest level over the filter-0 scanlines, so the
        // workbook's composites stay byte for byte what they were.
        std::vector<uint8_t> raw;
        const std::size_t line = 1 + 3 * std::size_t(b.width());
        for (std::size_t y = 0; y < std::size_t(b.height()); ++y) {
            raw.push_back(0);
            raw.insert(raw.end(), d.rgb.begin() + static_cast<std::ptrdiff_t>(y * (line - 1)),
                       d.rgb.begin() + static_cast<std::ptrdiff_t>((y + 1) * (line - 1)));
        }
        std::vector<uint8_t> packed(compressBound(raw.size()));
        uLongf packedSize = packed.size();
        ASSERT_EQ(compress2(packed.data(), &packedSize, raw.data(), raw.size(), Z_BEST_SPEED), Z_OK);
        packed.resize(packedSize);
        EXPECT_EQ(d.idat, packed);

        EXPECT_EQ(compositePng(b.bytes()), png) << "the workbook's composite and the batch views are one encoding";
    }
}

TEST(EncodePng, RejectsWhatIsNoBmpBufferOfTheStandardLayout) {
    EXPECT_THROW(encodePng(BmpBuffer()), std::invalid_argument);
    BmpBuffer moved = noise(4, 4, 6);
    moved.at(11) = 58; // pixel-data offset no longer 54
    EXPECT_THROW(encodePng(moved), std::invalid_argument);
}

// The views' quick form against the plain one: the same chunks and the same pixels.
// One encoder goes through all cases, the full picture first, so bytes left over in its
// buffers from a larger picture would show in the smaller ones after it.
TEST(QuickPngEncoder, ReadsBackAsEncodePngDoesAndKeepsNothingBetweenPictures) {
    std::vector<std::pair<const char*, BmpBuffer>> cases = encoderCases();
    std::rotate(cases.begin(), cases.end() - 1, cases.end());
    cases.push_back({"flat 512 x 512 after noise", BmpBuffer(512, 512)});
    QuickPngEncoder reused;
    for (const auto& [name, b] : cases) {
        SCOPED_TRACE(name);
        const BmpBuffer before = b;
        const std::span<const uint8_t> bytes = reused.encode(b);
        const std::vector<uint8_t> png(bytes.begin(), bytes.end());
        EXPECT_EQ(b, before);
        const DecodedPng d = decodePng(png, 2);
        const DecodedPng plain = decodePng(encodePng(b));
        EXPECT_EQ(d.chunks, plain.chunks);
        EXPECT_EQ(d.width, plain.width);
        EXPECT_EQ(d.height, plain.height);
        EXPECT_EQ(d.ihdrTail, plain.ihdrTail);
        ASSERT_EQ(d.rgb, rgbTopDown(b));
        EXPECT_EQ(d.rgb, plain.rgb);

        QuickPngEncoder fresh;
        const std::span<const uint8_t> again = fresh.encode(b);
        EXPECT_EQ(std::vector<uint8_t>(again.begin(), again.end()), png) << "equal buffers give equal files";
    }
}

TEST(QuickPngEncoder, RejectsWhatIsNoBmpBufferOfTheStandardLayout) {
    QuickPngEncoder png;
    EXPECT_THROW(png.encode(BmpBuffer()), std::invalid_argument);
    BmpBuffer moved = noise(4, 4, 6);
    moved.at(11) = 58; // pixel-data offset no longer 54
    EXPECT_THROW(png.encode(moved), std::invalid_argument);
}
