// The built uptake-batch from the outside: parallel runs, failures, options, outputs.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include <QImage>
#include <QLocale>
#include <QStringList>

#include "analysis/figures.h"
#include "analysis/workbench.h"
#include "pipeline/settings_help.h"
#include "tests/cli/batch_test_util.h"
#include "watershed/watershed.h"

using namespace uptake;
using namespace uptake::testing;

namespace {

// The fixture root as a std::string, so paths can be built with + and handed straight to
// runUptakeBatch, copyFile and std::filesystem, which all take std::string here.
const std::string kFixtures = UPTAKE_FIXTURES;
// Holds cells_frame1.png to cells_frame4.png, and these tests expect exactly those four lines in
// that order from a run over the folder.
const std::string kSetC = kFixtures + "/setC";

// A folder whose file names sort differently by code units than by creation, with
// pictures of three sizes (510 x 510, 512 x 512 RGBA, 502 x 623).
struct MixedFolder {
    // Its folder() is joined directly to bare file names below, so the folder text ends with a
    // slash.
    ScratchFolder dir;
    // The listing order of the window: upper case before lower, "10" before "2".
    const std::vector<std::string> listed = {"B.png", "Z.PNG", "a.png", "img10.png", "img2.png", "x.png"};
    // The copies are made in an order unlike the listed one (img2 first, B in the middle), so a
    // listing that followed creation order would fail the tests that compare against listed.
    MixedFolder() {
        copyFile(kSetC + "/cells_frame3.png", dir.folder() + "img2.png");
        copyFile(kSetC + "/cells_frame1.png", dir.folder() + "a.png");
        copyFile(kFixtures + "/odd/examplehuman_rgba.png", dir.folder() + "img10.png");
        copyFile(kSetC + "/cells_frame2.png", dir.folder() + "B.png");
        copyFile(kFixtures + "/neurons/mouse_primary_neuron.png", dir.folder() + "Z.PNG");
        copyFile(kSetC + "/cells_frame4.png", dir.folder() + "x.png");
        // A file that is not a picture must be skipped: listed has six names and no notes.txt, so
        // a line for it would break every comparison against listed.
        writeFile(dir.folder() + "notes.txt", "not a picture");
    }
};

// The run with one thread is the reference; the runs with more threads must match it byte for
// byte, not merely hold the same objects.
TEST(BatchJobs, LinesAreTheSameForAnyNumberOfThreadsAndInListingOrder) {
    const BatchRun one = runUptakeBatch({kSetC, "--jobs", "1"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    const auto lines = jsonLines(one.out);
    // The four names in sorted order, whatever order the workers finish in.
    ASSERT_EQ(fileNames(lines),
              (std::vector<std::string>{"cells_frame1.png", "cells_frame2.png", "cells_frame3.png", "cells_frame4.png"}));
    for (const QJsonObject& o : lines) {
        // Every successful line carries all ten figures by key and all ten texts, plus the search
        // details such as nuccount.
        EXPECT_EQ(o["figures"].toObject().size(), 10);
        EXPECT_EQ(o["texts"].toArray().size(), 10);
        EXPECT_TRUE(o.contains("nuccount")) << o["file"].toString().toStdString();
        EXPECT_FALSE(o.contains("error"));
    }
    // The whole standard output is compared as text, so key order, number formatting and line
    // order must all be the same as with one thread.
    for (const char* jobs : {"2", "3"}) {
        const BatchRun many = runUptakeBatch({kSetC, "--jobs", jobs});
        EXPECT_EQ(many.exitCode, 0) << many.err;
        EXPECT_EQ(many.out, one.out) << "--jobs " << jobs;
    }
}

// Both spellings of the option are covered here: "--jobs=1" with an equals sign and the short "-j
// 8" with a separate value.
TEST(BatchJobs, MixedFolderKeepsTheWindowsRowOrder) {
    MixedFolder m;
    const BatchRun one = runUptakeBatch({m.dir.folder(), "--jobs=1"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    // The six names in the window's order, which differs from both creation order and a case-blind
    // sort.
    EXPECT_EQ(fileNames(jsonLines(one.out)), m.listed);
    // More threads than pictures: the surplus is not started.
    const BatchRun many = runUptakeBatch({m.dir.folder(), "-j", "8"});
    EXPECT_EQ(many.exitCode, 0) << many.err;
    // Eight workers for six pictures must still give the same bytes as one worker.
    EXPECT_EQ(many.out, one.out);
}

// A picture given alone and the same picture found in its folder yield the same object, folder
// field included, because each line names the picture's own folder.
TEST(BatchJobs, SinglePictureGivesItsLineOfTheFolderRun) {
    const BatchRun folder = runUptakeBatch({kSetC});
    const BatchRun single = runUptakeBatch({kSetC + "/cells_frame3.png"});
    ASSERT_EQ(single.exitCode, 0) << single.err;
    // at(2) is cells_frame3.png in the folder run; at() throws rather than reading past the end if
    // the folder run gave fewer lines. The objects are compared key by key, so bytes and sha256
    // must agree too.
    EXPECT_EQ(jsonLines(single.out).at(0), jsonLines(folder.out).at(2));
}

// A picture that fails sets the exit code to 1 while the run still writes a line for every
// picture; code 2 is kept for refused arguments, as the usage tests show.
TEST(BatchFailures, CorruptPictureIsReportedAndTheOthersAreAnalysed) {
    ScratchFolder dir;
    copyFile(kSetC + "/cells_frame1.png", dir.folder() + "a.png");
    // A PNG signature followed by nonsense: listed as a picture, refused by the decoder.
    writeFile(dir.folder() + "b.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not really a picture");
    copyFile(kSetC + "/cells_frame2.png", dir.folder() + "c.png");
    // Two workers, so the failing picture is handled while another picture may be under way.
    const BatchRun run = runUptakeBatch({dir.folder(), "--jobs", "2"});
    EXPECT_EQ(run.exitCode, 1);
    const auto lines = jsonLines(run.out);
    // The failed picture keeps its place between a.png and c.png instead of being dropped or moved
    // to the end.
    ASSERT_EQ(fileNames(lines), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
    EXPECT_TRUE(lines[0].contains("nuccount"));
    EXPECT_TRUE(lines[2].contains("nuccount"));
    EXPECT_FALSE(lines[0].contains("error"));
    ASSERT_TRUE(lines[1].contains("error"));
    EXPECT_FALSE(lines[1]["error"].toString().isEmpty());
    // lines is const, so this reads through the const operator[], where a missing key would be
    // undefined rather than null: the key must be written, with a null value.
    EXPECT_TRUE(lines[1]["nuccount"].isNull());
    // figuresOf fills only as many entries as the texts array has, so an empty or absent texts
    // array compares equal to ten empty strings.
    EXPECT_EQ(figuresOf(lines[1]), (std::array<std::string, 10>{})); // nothing was analysed
    for (const FigureInfo& f : kFigures)
        EXPECT_TRUE(lines[1]["figures"].toObject()[f.key].isNull()) << f.key;
    // Standard error carries a message prefixed by the picture's name, in addition to the error
    // field of its line.
    EXPECT_NE(run.err.find("b.png: "), std::string::npos) << run.err;

    // The good pictures' lines are those of a run without the bad one.
    const BatchRun alone = runUptakeBatch({dir.folder() + "c.png"});
    // The good picture's line is unaffected by the failure of its neighbour: it equals the line of
    // a run over c.png alone.
    EXPECT_EQ(jsonLines(alone.out).at(0), lines[2]);
}

// One refused command line: the arguments and a fragment that must appear in the message.
struct UsageCase {
    const char* name;
    // Only an argument that is exactly "DIR" is replaced; a longer argument containing it is
    // passed unchanged.
    std::vector<std::string> args; // "DIR" stands for the fixture folder
    // Matched as a substring, so the wording around it may change without breaking the test.
    const char* message;           // part of the message on standard error
};

// Found by argument-dependent lookup because it sits in the same namespace as UsageCase; gtest
// then prints only the case name in failure messages instead of dumping the struct's bytes.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// An empty fixture: each case runs the command afresh and shares nothing with the others.
class BatchUsage : public ::testing::TestWithParam<UsageCase> {};

// Every refused command line must exit with 2, write nothing to standard output and point the user
// to --help.
TEST_P(BatchUsage, ExitsWithCodeTwoAndSaysWhy) {
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args)
        args.push_back(a == "DIR" ? kSetC : a);
    const BatchRun run = runUptakeBatch(args);
    EXPECT_EQ(run.exitCode, 2);
    // An empty standard output shows the refusal came before any picture was analysed or any line
    // written.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    // Every usage message must mention --help, not only the specific complaint.
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
}

// Case names become part of the test names, so they must stay unique and use only letters, digits
// and underscores. The message echoes the option as spelled ("-j" or "--jobs"), a bad second input
// refuses the whole run even though the first exists, and a --metadata group may not reuse a
// column name such as file or shard.
INSTANTIATE_TEST_SUITE_P(
    Options, BatchUsage,
    ::testing::Values(UsageCase{"NoInput", {}, "no picture or folder given"},
                      UsageCase{"UnknownOption", {"DIR", "--fast"}, "unknown option --fast"},
                      UsageCase{"JobsZero", {"DIR", "--jobs", "0"}, "--jobs must be between 1 and 256, got 0"},
                      UsageCase{"JobsTooMany", {"DIR", "-j", "257"}, "-j must be between 1 and 256, got 257"},
                      UsageCase{"JobsNotANumber", {"DIR", "--jobs", "two"}, "--jobs must be a whole number"},
                      UsageCase{"JobsTrailingText", {"DIR", "--jobs=2x"}, "--jobs must be a whole number"},
                      UsageCase{"JobsWithoutValue", {"DIR", "--jobs"}, "--jobs needs a value"},
                      UsageCase{"FlagWithValue", {"DIR", "--json=yes"}, "--json takes no value"},
                      UsageCase{"WatershedWithoutImages", {"DIR", "--watershed"}, "--watershed needs --images"},
                      UsageCase{"MetadataInvalid", {"DIR", "--metadata", "(?<plate>[^_]+"}, "not a valid pattern"},
                      UsageCase{"MetadataWithoutNames", {"DIR", "--metadata", "([^_]+)_"}, "names no group"},
                      UsageCase{"MetadataNamesAColumn", {"DIR", "--metadata", "(?<file>.+)"}, "already a column"},
                      UsageCase{"MetadataWithoutValue", {"DIR", "--metadata"}, "--metadata needs a value"},
                      UsageCase{"SecondInputMissing", {"DIR", "/nonexistent/uptake"}, "no such picture or folder"},
                      UsageCase{"CsvAndJsonOnStdout", {"DIR", "--csv", "-", "--json"}, "cannot both write"},
                      UsageCase{"HelpSettingsForm", {"--help-settings", "html"}, "--help-settings takes"},
                      UsageCase{"MissingInput", {"/nonexistent/uptake"}, "no such picture or folder"},
                      UsageCase{"TableWithoutOptions", {"table", "10", "255"}, "table needs BLACK FULL OPTIONS"},
                      UsageCase{"MemoryZero", {"DIR", "--max-memory", "0"}, "--max-memory must be more than 0"},
                      UsageCase{"MemoryBadUnit", {"DIR", "--max-memory=2X"}, "--max-memory must be a size"},
                      UsageCase{"MemoryTooLarge", {"DIR", "--max-memory", "99999999999999T"},
                                "--max-memory must be a size"},
                      UsageCase{"TableBadNumber", {"table", "ten", "255", "-"}, "BLACK must be a whole number"},
                      UsageCase{"ShardZero", {"DIR", "--shard", "0/3"}, "--shard must be K/N"},
                      UsageCase{"ShardBeyondItsN", {"DIR", "--shard=4/3"}, "--shard must be K/N"},
                      UsageCase{"ShardWithoutN", {"DIR", "--shard", "2"}, "--shard must be K/N"},
                      UsageCase{"ShardNotNumbers", {"DIR", "--shard", "a/b"}, "--shard must be K/N"},
                      UsageCase{"CompositesWithoutShard", {"DIR", "--composites", "/tmp/c"}, "it needs --shard K/N"},
                      UsageCase{"MetadataNamesTheShardMark", {"DIR", "--metadata", "(?<shard>.+)"}, "already a column"},
                      UsageCase{"MergeWithoutShards", {"merge", "--csv", "all.csv"}, "merge needs the JSON lines"},
                      UsageCase{"MergeUnknownOption", {"merge", "a.jsonl", "--jobs", "2"}, "unknown option --jobs"}),
    [](const auto& info) { return std::string(info.param.name); });

// One bad settings file: its JSON text and a fragment of the expected message.
struct SettingsCase {
    const char* name;
    // With nullptr nothing is written, so the path names a file that is absent from a fresh
    // scratch folder.
    const char* json;   // nullptr: the settings file does not exist
    const char* message;
};

// Same role as the PrintTo for UsageCase: prints only the case name.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class BatchBadSettings : public ::testing::TestWithParam<SettingsCase> {};

// A bad settings file is refused with code 2 and empty standard output, before any picture of the
// folder is touched.
TEST_P(BatchBadSettings, ExitWithCodeTwoBeforeAnyPicture) {
    ScratchFolder dir;
    const std::string path = dir.folder() + "settings.json";
    // For the Missing case this is skipped, so --settings points at a path that was never created.
    if (GetParam().json)
        writeFile(path, GetParam().json);
    const BatchRun run = runUptakeBatch({kSetC, "--settings", path});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
}

// OutOfRange shows the bounds are inclusive at 20 (21 is refused). BlackNotBelowFull gives equal
// values, 200 and 200, so black must be strictly below full. DiscrimOutsideMinMax sets only
// NucMin, so the check compares it with a NucDiscrim the file never gives.
INSTANTIATE_TEST_SUITE_P(
    Settings, BatchBadSettings,
    ::testing::Values(SettingsCase{"Missing", nullptr, "cannot read the settings file"},
                      SettingsCase{"NotJson", "{\"RedBlack\": ", "not valid JSON"},
                      SettingsCase{"NotAnObject", "[1, 2]", "must be a JSON object"},
                      SettingsCase{"UnknownName", "{\"RedBlak\": 3}", "unknown setting RedBlak"},
                      SettingsCase{"OutOfRange", "{\"NucExtra\": 21}", "NucExtra is 21, outside 0..20"},
                      SettingsCase{"NotWhole", "{\"BlueFull\": 80.5}", "BlueFull must be a whole number"},
                      SettingsCase{"WrongType", "{\"RedInv\": 1}", "RedInv must be true or false"},
                      SettingsCase{"BadChannel", "{\"NucleiChannel\": \"blue\"}", "NucleiChannel must be"},
                      SettingsCase{"BlackNotBelowFull", "{\"GreenBlack\": 200, \"GreenFull\": 200}",
                                   "GreenBlack must be below GreenFull"},
                      SettingsCase{"SquareAndThird", "{\"BlueSq\": true, \"BlueThr\": true}",
                                   "BlueSq and BlueThr cannot both be true"},
                      SettingsCase{"DiscrimOutsideMinMax", "{\"NucMin\": 500}", "NucMin must be below NucDiscrim"}),
    [](const auto& info) { return std::string(info.param.name); });

// The table subcommand prints one JSON array and nothing else: its 257 entries must each be a
// number from 0 to 255, and standard error must stay empty.
TEST(BatchTable, PrintsTheTransferTableAsOneArray) {
    const BatchRun run = runUptakeBatch({"table", "10", "255", "ti"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(run.out));
    ASSERT_TRUE(doc.isArray()) << run.out;
    const QJsonArray a = doc.array();
    ASSERT_EQ(a.size(), 257);
    for (const auto& v : a)
        EXPECT_TRUE(v.isDouble() && v.toInt() >= 0 && v.toInt() <= 255);
    EXPECT_EQ(run.err, "");
}

// These arguments are accepted as such, so the failure is a run failure with code 1, not a usage
// refusal with 2, and nothing reaches standard output.
TEST(BatchTable, FlatCurveIsADivisionByZero) {
    const BatchRun run = runUptakeBatch({"table", "4", "11", "s"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Floating point division by zero"), std::string::npos) << run.err;
}

// Adding an option to the command without both a mention and a worked example in --help makes this
// test fail.
TEST(BatchHelp, DocumentsEveryOptionWithAnExample) {
    const BatchRun run = runUptakeBatch({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* option : {"--settings", "--json", "--csv", "--xlsx", "--images", "--watershed", "--jobs",
                               "--max-memory", "--shard", "--composites", "--help", "--help-settings", "--version",
                               "table 10 255 ti", "merge part*.jsonl"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    // The examples are matched as exact substrings of the help text, spacing included.
    for (const char* example : {"--settings strict.json", "--json --csv", "--csv day1.csv", "--xlsx day1.xlsx",
                                "--images /tmp/views", "--watershed", "--jobs 2", "--max-memory 2G", "--shard 2/8",
                                "--composites /scratch/c"})
        EXPECT_NE(run.out.find(example), std::string::npos) << example;
}

// The JSON line's columns: the figures as numbers by their keys, their texts as a row
// shows them, and the file it came from by size and SHA-256.
TEST(BatchJson, FiguresAreNumbersByKeyBesideTheirTexts) {
    // A single picture with no output options: the JSON line goes to standard output by default.
    const BatchRun run = runUptakeBatch({kSetC + "/cells_frame1.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QJsonObject line = jsonLines(run.out).at(0);
    // QJsonObject keeps its keys sorted, so this checks the set of keys, not the order in which
    // the command writes them; the written order is checked on raw text in the metadata test.
    EXPECT_EQ(line.keys(), (QStringList{"bytes", "figures", "file", "folder", "nuccount", "nucmode", "sha256", "small",
                                        "texts", "viable"}));
    // The folder is made absolute and lexically normalised, with a trailing slash; symbolic links
    // are not resolved.
    EXPECT_EQ(line["folder"].toString().toStdString(),
              std::filesystem::absolute(kSetC).lexically_normal().string() + "/");
    // bytes is the source file's size on disk, not the size of the decoded pixels.
    EXPECT_EQ(line["bytes"].toInteger(), static_cast<qint64>(std::filesystem::file_size(kSetC + "/cells_frame1.png")));
    // A SHA-256 digest is 32 bytes, which is 64 hex characters.
    EXPECT_EQ(line["sha256"].toString().size(), 64);
    const QJsonObject figures = line["figures"].toObject();
    const auto texts = figuresOf(line);
    for (const FigureInfo& f : kFigures) {
        ASSERT_TRUE(figures[f.key].isDouble()) << f.key;
        // Every figure but the percentage shows its whole number as its text; the percentage's
        // text is formatted otherwise, so it is checked by value below.
        if (f.id != Figure::PercentViable) {
            // figureIndex maps a figure to its position among the ten texts, the same position a
            // row shows it in.
            EXPECT_EQ(std::to_string(figures[f.key].toInteger()), texts[figureIndex(f.id)]) << f.key;
        }
    }
    const double n = line["nuccount"].toDouble(), small = line["small"].toDouble();
    // Exact equality, not a tolerance: with nuccount 90 and small 10 the figure must be 90 / 100 *
    // 100, and the JSON number must read back as the very same double.
    EXPECT_EQ(figures["percent_viable"].toDouble(), n / (n + small) * 100);
}

TEST(BatchCsv, SnakeCaseHeaderAndRowsMatchTheJson) {
    ScratchFolder dir;
    const std::string csv = dir.folder() + "figures.csv";
    // --json as well as --csv, so standard output holds the lines that each CSV row is checked
    // against.
    const BatchRun run = runUptakeBatch({kSetC, "--csv", csv, "--json", "--jobs", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream in(readFile(csv));
    std::string header;
    std::getline(in, header);
    // 19 columns: four about the file, the ten figures by key, the four search details, and an
    // error column that is empty for good pictures.
    EXPECT_EQ(header,
              "file,folder,bytes,sha256,viable_nuclei,percent_viable,green_pixels,neurite_green_pixels,"
              "neurite_area_per_cell,red_pixels,red_in_neurites,red_in_neurites_per_cell,red_intensity_per_cell,"
              "neurite_red_intensity_per_cell,nuccount,nucmode,viable,small,error");
    const auto lines = jsonLines(run.out);
    ASSERT_EQ(lines.size(), 4u);
    for (const QJsonObject& line : lines) {
        std::string row;
        ASSERT_TRUE(std::getline(in, row));
        // Each row is rebuilt from its JSON line, so the CSV and the JSON must agree field for
        // field and in the same order of pictures.
        std::string expected = line["file"].toString().toStdString() + "," + line["folder"].toString().toStdString() +
                               "," + std::to_string(line["bytes"].toInteger()) + "," +
                               line["sha256"].toString().toStdString();
        for (const FigureInfo& f : kFigures) {
            const double v = line["figures"].toObject()[f.key].toDouble();
            // The shortest text that reads back as the same double, as the JSON has it.
            expected += "," + QString::number(v, 'g', QLocale::FloatingPointShortest).toStdString();
        }
        for (const char* n : {"nuccount", "nucmode", "viable", "small"})
            expected += "," + std::to_string(line[n].toInt());
        // The trailing comma is the empty error field of a picture that succeeded.
        EXPECT_EQ(row, expected + ",");
    }
    std::string rest;
    // No row beyond the four pictures, not even a blank one.
    EXPECT_FALSE(std::getline(in, rest)) << rest;

    // "-" writes the same table to standard output.
    const BatchRun piped = runUptakeBatch({kSetC, "--csv", "-", "--jobs", "2"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    // The table written to standard output is byte-identical to the one written to a file.
    EXPECT_EQ(piped.out, readFile(csv));
}

// The settings help is exactly the text the library produces, in plain and markdown forms; the
// version line uses the UPTAKE_VERSION the test is built with and ends in a newline.
TEST(BatchHelp, SettingsAndVersion) {
    const BatchRun settings = runUptakeBatch({"--help-settings"});
    EXPECT_EQ(settings.exitCode, 0);
    EXPECT_EQ(settings.out, settingsHelpText());
    const BatchRun markdown = runUptakeBatch({"--help-settings", "markdown"});
    EXPECT_EQ(markdown.exitCode, 0);
    EXPECT_EQ(markdown.out, settingsMarkdown());
    const BatchRun version = runUptakeBatch({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "Uptake " UPTAKE_VERSION "\n");
}

// The workbook has a Summary sheet, then one sheet per picture named by its file name without the
// extension, in listing order.
TEST(BatchXlsx, WorkbookHoldsTheFiguresAndACompositePerPicture) {
    ScratchFolder dir;
    const std::string xlsx = dir.folder() + "day1.xlsx";
    const BatchRun run = runUptakeBatch({kSetC, "--xlsx", xlsx, "--json", "--jobs", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto lines = jsonLines(run.out);
    const ReadWorkbook wb = readWorkbook(xlsx);
    EXPECT_EQ(wb.sheets, (std::vector<std::string>{"Summary", "cells_frame1", "cells_frame2", "cells_frame3",
                                                   "cells_frame4"}));
    const auto& summary = wb.cells.at("Summary");
    // The folder as given, made absolute and cleaned of ".." (links are not resolved).
    EXPECT_EQ(summary.at("C2").value, std::filesystem::absolute(kSetC).lexically_normal().string() + "/");
    const std::string columns = "BCDEFGHIJK";
    // Pictures fill Summary rows from 6 on, in listing order; row 5 holds the column titles, as
    // the metadata test shows with "Error" in L5.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string row = std::to_string(i + 6);
        EXPECT_EQ(summary.at("A" + row).value, lines[i]["file"].toString().toStdString());
        const auto figures = figuresOf(lines[i]);
        // Figure 2 is the percentage formula; the others are whole numbers.
        EXPECT_EQ(summary.at("C" + row).type, "f");
        EXPECT_EQ(summary.at("C" + row).value, figures[1]);
        // The other nine figures are plain numbers in B and D to K; columns[k] gives the column of
        // figure k.
        for (int k : {0, 2, 3, 4, 5, 6, 7, 8, 9}) {
            const ReadCell& c = summary.at(std::string(1, columns[k]) + row);
            EXPECT_EQ(c.type, "n");
            // Compared as doubles, so "12" and "12.0" count as equal.
            EXPECT_EQ(std::stod(c.value), std::stod(figures[k])) << columns[k] << row;
        }
    }
    // One composite image per picture, each anchored at column 1, row 18 of its sheet and 512 by
    // 512.
    ASSERT_EQ(wb.images.size(), 4u);
    for (const ReadImage& im : wb.images) {
        EXPECT_EQ(im.col, 1);
        EXPECT_EQ(im.row, 18);
        EXPECT_EQ(im.width, 512);
        EXPECT_EQ(im.height, 512);
    }

    // An existing workbook is never replaced, and that is said before any analysis.
    const std::string before = readFile(xlsx);
    // A second run to the same path is refused with code 1, and the earlier workbook is left
    // unchanged byte for byte.
    const BatchRun again = runUptakeBatch({kSetC, "--xlsx", xlsx});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("will not replace the existing file"), std::string::npos) << again.err;
    EXPECT_EQ(readFile(xlsx), before);
}

// A picture larger than the whole memory budget fails with both sizes named; the others
// are analysed as without a budget.
TEST(BatchMemory, PictureBeyondTheBudgetFailsAndTheOthersGoOn) {
    ScratchFolder dir;
    // Within the 14 MB budget below, so it is analysed.
    copyFile(kSetC + "/cells_frame1.png", dir.folder() + "a.png");               // 510 x 510: 13.0 MB
    // Above the 14 MB budget by itself, so no amount of waiting lets it in and it must fail.
    copyFile(kFixtures + "/odd/tub_h2b_1024x1024.png", dir.folder() + "b.png"); // 1024 x 1024: 16.0 MB
    copyFile(kSetC + "/cells_frame2.png", dir.folder() + "c.png");
    // Two workers with 14 MB between them: a.png and c.png fit one at a time, b.png never fits.
    const BatchRun run = runUptakeBatch({dir.folder(), "--jobs", "2", "--max-memory", "14M"});
    EXPECT_EQ(run.exitCode, 1);
    const auto lines = jsonLines(run.out);
    ASSERT_EQ(fileNames(lines), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
    ASSERT_TRUE(lines[1].contains("error"));
    const std::string error = lines[1]["error"].toString().toStdString();
    // The error must name the picture, its need, the budget and the option to raise it.
    for (const char* part : {"b.png", "16.0 MB", "14.0 MB", "--max-memory"})
        EXPECT_NE(error.find(part), std::string::npos) << part << " in " << error;
    EXPECT_NE(run.err.find("b.png: "), std::string::npos) << run.err;

    // A run without a budget, whose lines for a.png and c.png must match the budgeted run; b.png's
    // line differs there, so it is not compared.
    const BatchRun free = runUptakeBatch({dir.folder(), "--jobs", "2"});
    EXPECT_EQ(free.exitCode, 0) << free.err;
    const auto expected = jsonLines(free.out);
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(lines[0], expected[0]);
    EXPECT_EQ(lines[2], expected[2]);
}

// With room for one picture at a time the workers take turns: every picture still comes
// out, with the figures and workbook of a run without a budget, and the composites'
// temporary folder is gone afterwards.
TEST(BatchMemory, BudgetForOnePictureAtATimeStillAnalysesThemAll) {
    // tmp receives the command's temporary files, so their removal can be checked at the end.
    ScratchFolder dir, tmp;
    const std::string xlsx = dir.folder() + "day1.xlsx";
    const std::string freeXlsx = dir.folder() + "free.xlsx";
    // putenv keeps the pointer it is given, so this string must stay alive for as long as the
    // variable is set; it lives to the end of the test.
    const std::string tmpdir = "TMPDIR=" + tmp.folder();
    ::putenv(const_cast<char*>(tmpdir.c_str())); // inherited by the command
    // Each 510 x 510 picture needs about 13 MB, so with 20M a second one (26 MB) never fits: four
    // workers must take turns one picture at a time instead of failing.
    const BatchRun run = runUptakeBatch({kSetC, "--jobs", "4", "--max-memory", "20M", "--xlsx", xlsx, "--json"});
    const BatchRun free = runUptakeBatch({kSetC, "--jobs", "4", "--xlsx", freeXlsx, "--json"});
    ::unsetenv("TMPDIR");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(free.exitCode, 0) << free.err;
    EXPECT_EQ(jsonLines(run.out).size(), 4u);
    // Waiting for memory must not change the output: the lines match the unbudgeted run byte for
    // byte.
    EXPECT_EQ(run.out, free.out);
    const ReadWorkbook wb = readWorkbook(xlsx), expected = readWorkbook(freeXlsx);
    EXPECT_EQ(wb.sheets, expected.sheets);
    ASSERT_EQ(wb.images.size(), 4u);
    ASSERT_EQ(expected.images.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(wb.images[i].sheet, expected.images[i].sheet);
        // The composites' pixels, by digest, must equal those of the run without a budget.
        EXPECT_EQ(wb.images[i].rgbHex, expected.images[i].rgbHex) << "the composite's pixels of " << wb.images[i].sheet;
        // rfind with position 0 only matches at the start, so this tests that the text begins with
        // "sha256:".
        EXPECT_EQ(wb.images[i].rgbHex.rfind("sha256:", 0), 0u) << wb.images[i].rgbHex;
    }
    // Every temporary file the composites needed has been removed once the command ends.
    EXPECT_EQ(listFolder(tmp.folder()), std::vector<std::string>{});
}

// One refused output: its arguments and a fragment of the message.
struct OutputCase {
    const char* name;
    // Besides "DIR" itself, an argument starting "DIR/" becomes a path inside that folder; the
    // folder also holds a plain file named plain.
    std::vector<std::string> args; // "DIR" the scratch folder holding a.png and old.csv
    const char* message;           // part of the message on standard error
};

// Prints only the case name, as for the other parameter types.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// An empty fixture; each case builds its own scratch folder.
class BatchOutputs : public ::testing::TestWithParam<OutputCase> {};

// Refused before any picture is analysed: nothing is written, nothing is replaced.
TEST_P(BatchOutputs, RefusedBeforeTheAnalysisAndNothingChanges) {
    ScratchFolder dir;
    copyFile(kSetC + "/cells_frame1.png", dir.folder() + "a.png");
    writeFile(dir.folder() + "old.csv", "an earlier table");
    writeFile(dir.folder() + "plain", "a file");
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args)
        args.push_back(a.rfind("DIR/", 0) == 0 ? dir.folder() + a.substr(4) : a == "DIR" ? dir.folder() : a);
    const auto before = readFile(dir.folder() + "a.png");
    const BatchRun run = runUptakeBatch(args);
    // Code 1, not 2: the arguments parse, but the outputs they name cannot be written.
    EXPECT_EQ(run.exitCode, 1);
    // Empty standard output shows the refusal came before any picture was analysed, even with
    // --json asked for.
    EXPECT_EQ(run.out, "") << "no picture was analysed";
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(readFile(dir.folder() + "old.csv"), "an earlier table");
    EXPECT_EQ(readFile(dir.folder() + "a.png"), before);
    // The folder still holds exactly its three files: no output was created, not even partly, and
    // no missing folder was made.
    EXPECT_EQ(listFolder(dir.folder()), (std::vector<std::string>{"a.png", "old.csv", "plain"}));
}

// --force lets an existing file be replaced but never an input picture; a missing output folder is
// not created; --images must name a folder, not a file.
INSTANTIATE_TEST_SUITE_P(
    Refused, BatchOutputs,
    ::testing::Values(
        OutputCase{"ExistingCsv", {"DIR", "--json", "--csv", "DIR/old.csv"}, "will not replace the existing file"},
        OutputCase{"CsvIsTheInput", {"DIR", "--json", "--csv", "DIR/a.png", "--force"}, "is one of the input pictures"},
        OutputCase{"XlsxIsTheInput", {"DIR/a.png", "--json", "--xlsx", "DIR/a.png", "--force"},
                   "is one of the input pictures"},
        OutputCase{"CsvFolderMissing", {"DIR", "--json", "--csv", "DIR/nowhere/t.csv"}, "does not exist"},
        OutputCase{"XlsxFolderMissing", {"DIR", "--json", "--xlsx", "DIR/nowhere/t.xlsx"}, "does not exist"},
        OutputCase{"ImagesIsAFile", {"DIR", "--json", "--images", "DIR/plain"}, "is not a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

// --force replaces an existing CSV, and --images creates its folder when it does not exist yet.
TEST(BatchOutputs, ForceReplacesAndImagesKeepWholeFileNames) {
    ScratchFolder dir;
    copyFile(kSetC + "/cells_frame1.png", dir.folder() + "a.png");
    copyFile(kSetC + "/cells_frame2.png", dir.folder() + "a.PNG");
    writeFile(dir.folder() + "old.csv", "an earlier table");
    const BatchRun run =
        runUptakeBatch({dir.folder(), "--csv", dir.folder() + "old.csv", "--force", "--images", dir.folder() + "v"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The replaced file now starts with the CSV header instead of the old text.
    EXPECT_EQ(readFile(dir.folder() + "old.csv").rfind("file,folder,", 0), 0u);
    // Two pictures whose names differ only in the extension's case keep their own views.
    EXPECT_EQ(listFolder(dir.folder() + "v"), (std::vector<std::string>{"a.PNG", "a.png"}));
    // The two views come from different pictures, so their raw red channels must differ; this
    // shows neither overwrote the other.
    EXPECT_NE(readFile(dir.folder() + "v/a.png/raw-red.png"), readFile(dir.folder() + "v/a.PNG/raw-red.png"));
    // Seven views per picture; an eighth file would be something left behind while writing them.
    EXPECT_EQ(listFolder(dir.folder() + "v/a.png").size(), 7u) << "no temporary file left";
}

} // namespace

namespace {

// Every file under root (relative name -> bytes).
std::map<std::string, std::string> filesUnder(const std::string& root) {
    // Keyed by path relative to root, so two trees compare equal only when they hold the same
    // names with the same bytes.
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[std::filesystem::relative(e.path(), root).string()] = readFile(e.path().string());
    return files;
}

// The watershed grids are each thread's own: shared ones would mix two pictures' regions.
TEST(BatchImages, ViewsAndWatershedAreTheSameForAnyNumberOfThreads) {
    ScratchFolder one, two;
    const BatchRun a = runUptakeBatch({kSetC, "--images", one.folder() + "v", "--watershed", "--jobs", "1"});
    const BatchRun b = runUptakeBatch({kSetC, "--images", two.folder() + "v", "--watershed", "--jobs", "2"});
    ASSERT_EQ(a.exitCode, 0) << a.err;
    ASSERT_EQ(b.exitCode, 0) << b.err;
    const auto first = filesUnder(one.folder() + "v");
    // Four pictures, each with seven views plus the watershed view.
    EXPECT_EQ(first.size(), 4u * 8u); // seven views and the watershed per picture
    EXPECT_TRUE(first.count("cells_frame4.png/watershed.png"));
    // EXPECT_TRUE on the comparison avoids gtest printing both maps' bytes when they differ.
    EXPECT_TRUE(first == filesUnder(two.folder() + "v"));
}

// A picture's views are committed while the next picture is analysed. One whose views
// cannot be put in place (a folder stands where its composite goes) fails alone, with the
// error of its commit and no search details, in its place among the lines; the pictures
// before and after it keep their views and their lines.
TEST(BatchImages, AViewThatCannotBePutInPlaceFailsItsPictureAlone) {
    // The three pictures are copies of one, so every line's figures are the same, which lets the
    // failed picture's figures be compared with the first's.
    ScratchFolder dir, out;
    for (const char* name : {"a.png", "b.png", "c.png"})
        copyFile(kSetC + "/cells_frame1.png", dir.folder() + name);
    // A folder where b.png's composite must go, with a file inside it, so putting the composite in
    // place fails.
    std::filesystem::create_directories(out.folder() + "v/b.png/composite.png");
    writeFile(out.folder() + "v/b.png/composite.png/keep", "in the way");
    // One worker, so the pictures go strictly one after another and b.png's commit overlaps the
    // analysis of c.png.
    const BatchRun run = runUptakeBatch({dir.folder(), "--json", "--images", out.folder() + "v", "--jobs", "1"});
    EXPECT_EQ(run.exitCode, 1);
    const auto lines = jsonLines(run.out);
    ASSERT_EQ(fileNames(lines), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
    EXPECT_FALSE(lines[0].contains("error"));
    EXPECT_FALSE(lines[2].contains("error"));
    ASSERT_TRUE(lines[1].contains("error"));
    // The error names the view that could not be put in place.
    EXPECT_NE(lines[1]["error"].toString().indexOf("composite.png"), -1) << lines[1]["error"].toString().toStdString();
    EXPECT_TRUE(lines[1]["nuccount"].isNull()) << "no search details for a failed picture";
    // A failure at commit time keeps the figures already computed, unlike a picture that cannot be
    // decoded, whose texts stay empty.
    EXPECT_EQ(figuresOf(lines[1]), figuresOf(lines[0])) << "the figures computed before the error stay";
    EXPECT_NE(run.err.find("b.png: "), std::string::npos) << run.err;
    for (const char* ok : {"a.png", "c.png"})
        EXPECT_EQ(listFolder(out.folder() + "v/" + ok).size(), 7u) << ok;
    for (const std::string& name : listFolder(out.folder() + "v/b.png"))
        EXPECT_NE(name[0], '.') << "temporary file left: " << name;
}

// The pixels of view against buffer b, read by Qt's PNG decoder (not the program's own
// encoder or decoder).
void expectViewShows(const std::string& view, const BmpBuffer& b) {
    // Converted to RGB888, so each PNG row is three bytes per pixel in the order red, green, blue.
    const QImage png = QImage(QString::fromStdString(view)).convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(png.width(), b.width()) << view;
    ASSERT_EQ(png.height(), b.height()) << view;
    int wrong = 0;
    for (int y = 0; y < b.height(); ++y) {
        const uchar* line = png.constScanLine(y);
        for (int x = 0; x < b.width(); ++x) {
            // The buffer stores rows bottom-up: PNG row 0 of a 510-high picture is buffer row 509.
            const int64_t p = b.pixelPosition(x, b.height() - 1 - y);
            // The buffer holds blue, green, red at p, p + 1 and p + 2, so PNG byte 3x is compared
            // with p + 2. Mismatches are counted, so one expectation reports them all.
            wrong += line[3 * x] != b.at(p + 2) || line[3 * x + 1] != b.at(p + 1) || line[3 * x + 2] != b.at(p);
        }
    }
    EXPECT_EQ(wrong, 0) << view;
}

// Every view file holds exactly the pixels of its buffer, for real pictures of three
// sizes and layouts analysed here the way the command does.
TEST(BatchImages, EveryViewDecodesToItsBuffer) {
    MixedFolder m;
    ScratchFolder out;
    const BatchRun run = runUptakeBatch({m.dir.folder(), "--images", out.folder() + "v", "--watershed", "--jobs", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The same settings the command uses; looking for nuclei is needed for the viable seeds the
    // watershed below starts from.
    Settings s;
    s.lookForNuclei = true;
    // One picture of each size and layout in the mixed folder: 510 x 510, 512 x 512 RGBA and 502 x
    // 623.
    for (const char* file : {"a.png", "img10.png", "Z.PNG"}) {
        SCOPED_TRACE(file);
        Workbench wb;
        Figures figures;
        // Each picture is analysed afresh in a new Workbench, so nothing carries over from the
        // previous one.
        wb.analyseFile(m.dir.folder() + file, s, &figures);
        ASSERT_TRUE(wb.hasPicture());
        const std::string views = out.folder() + "v/" + file + "/";
        const std::pair<const char*, const BmpBuffer*> expected[] = {
            {"raw-red.png", &wb.images.rawRed},   {"raw-green.png", &wb.images.rawGreen},
            {"raw-blue.png", &wb.images.rawBlue}, {"red.png", &wb.images.redDisplay},
            {"green.png", &wb.images.greenDisplay}, {"blue.png", &wb.images.blueDisplay},
            {"composite.png", &wb.images.composite}};
        for (const auto& [name, buffer] : expected)
            expectViewShows(views + name, *buffer);
        // A copy, because watershed draws the regions into the buffer it is given and the
        // composite is still needed as its own view.
        BmpBuffer regions = wb.images.composite;
        // Fresh grids for each picture, as each worker of the command has its own.
        WatershedGrids grids;
        watershed(regions, wb.nuclei.viableSeeds, grids);
        expectViewShows(views + "watershed.png", regions);
    }
}

} // namespace

namespace {

// Several inputs: pictures and folders in the order given, a picture given twice analysed
// once, each line naming the picture's own folder.
// Regression: two names of one file in a folder (links) were taken for one picture given
// twice, so a folder of links to a few pictures gave only those few lines. They are two
// result rows in the window, and two pictures here.
TEST(BatchInputs, TwoNamesOfOneFileInAFolderAreTwoPictures) {
    // b.png is a link to a.png: one file under two names in the folder.
    ScratchFolder dir;
    copyFile(kSetC + "/cells_frame1.png", dir.folder() + "a.png");
    std::filesystem::create_symlink(dir.folder() + "a.png", dir.folder() + "b.png");
    const BatchRun run = runUptakeBatch({dir.folder(), "--jobs", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Both names give a line of their own, in listing order.
    EXPECT_EQ(fileNames(jsonLines(run.out)), (std::vector<std::string>{"a.png", "b.png"}));
    // Links in a folder are not reported as duplicates; only the same path given twice is.
    EXPECT_EQ(run.err.find("more than once"), std::string::npos) << run.err;
}

// Inputs are handled in the order given, each folder listed in its own order, and a picture
// already taken is skipped when it turns up again.
TEST(BatchInputs, PicturesAndFoldersInTheOrderGivenEachOnce) {
    ScratchFolder dir;
    std::filesystem::create_directory(dir.folder() + "day2");
    copyFile(kSetC + "/cells_frame1.png", dir.folder() + "day2/b.png");
    copyFile(kSetC + "/cells_frame2.png", dir.folder() + "day2/a.png");
    // The folder text every line from the fixture folder must carry: absolute, normalised, with a
    // trailing slash.
    const std::string setC = std::filesystem::absolute(kSetC).lexically_normal().string() + "/";
    const BatchRun run = runUptakeBatch({kSetC + "/cells_frame4.png", dir.folder() + "day2", kSetC,
                                         dir.folder() + "day2/./a.png", "--jobs", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto lines = jsonLines(run.out);
    EXPECT_EQ(fileNames(lines), (std::vector<std::string>{"cells_frame4.png", "a.png", "b.png", "cells_frame1.png",
                                                          "cells_frame2.png", "cells_frame3.png"}));
    ASSERT_EQ(lines.size(), 6u);
    // Each line names its own picture's folder, not the folder of the first input.
    EXPECT_EQ(lines[0]["folder"].toString().toStdString(), setC);
    EXPECT_EQ(lines[1]["folder"].toString().toStdString(), dir.folder() + "day2/");
    EXPECT_EQ(lines[3]["folder"].toString().toStdString(), setC);
    // Twice: cells_frame4.png (alone, then in its folder) and day2/a.png.
    EXPECT_NE(run.err.find("cells_frame4.png is given more than once"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("day2/a.png is given more than once"), std::string::npos) << run.err;
    // The figures are those of a run over the one folder.
    const BatchRun alone = runUptakeBatch({kSetC});
    // lines[3] is cells_frame1.png from the fixture folder; it equals the first line of a run over
    // that folder alone.
    EXPECT_EQ(jsonLines(alone.out).at(0), lines[3]);

    // The workbook's Summary names the first folder and how many more; each sheet its own.
    const std::string xlsx = dir.folder() + "both.xlsx";
    // A folder and then a picture from another folder: the Summary names the first folder and
    // counts the rest, while each picture's sheet names its own folder in B1.
    const BatchRun book = runUptakeBatch({dir.folder() + "day2", kSetC + "/cells_frame1.png", "--xlsx", xlsx});
    ASSERT_EQ(book.exitCode, 0) << book.err;
    const ReadWorkbook wb = readWorkbook(xlsx);
    EXPECT_EQ(wb.cells.at("Summary").at("C2").value, dir.folder() + "day2/");
    EXPECT_EQ(wb.cells.at("Summary").at("D2").value, "and 1 more");
    EXPECT_EQ(wb.cells.at("cells_frame1").at("B1").value, setC);
}

TEST(BatchMetadata, NamedGroupsBecomeFieldsOfEveryOutput) {
    ScratchFolder dir;
    copyFile(kSetC + "/cells_frame1.png", dir.folder() + "P1_B03_site2.png");
    copyFile(kSetC + "/cells_frame2.png", dir.folder() + "stray.png");
    // Three named groups; any text outside them must match too, so a name without the B03-style
    // well does not match.
    const std::string pattern = "(?<plate>[^_]+)_(?<well>[A-P][0-9]{2})_site(?<site>[0-9]+)";
    const std::string csv = dir.folder() + "t.csv", xlsx = dir.folder() + "t.xlsx";
    // All three outputs at once, so the fields are checked in the JSON, the CSV and the workbook.
    const BatchRun run = runUptakeBatch({dir.folder(), "--metadata", pattern, "--json", "--csv", csv, "--xlsx", xlsx});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto lines = jsonLines(run.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["plate"].toString(), "P1");
    EXPECT_EQ(lines[0]["well"].toString(), "B03");
    // Digits stay text: the field is the matched part of the name, never converted to a number.
    EXPECT_EQ(lines[0]["site"].toString(), "2"); // a string, as the name has it
    EXPECT_TRUE(lines[1]["plate"].isString());
    // A name that does not match still gets every field, as an empty string, so all lines have the
    // same keys.
    EXPECT_EQ(lines[1]["plate"].toString(), "");
    // After the other keys, in the pattern's order.
    const std::string firstLine = run.out.substr(0, run.out.find('\n'));
    EXPECT_NE(firstLine.find(",\"small\":"), std::string::npos) << firstLine;
    EXPECT_GT(firstLine.find(",\"plate\":\"P1\",\"well\":\"B03\",\"site\":\"2\"}"), firstLine.find(",\"small\":"))
        << firstLine;
    // The metadata fields close the line, after small, in the order the pattern names them.
    EXPECT_TRUE(firstLine.ends_with(",\"plate\":\"P1\",\"well\":\"B03\",\"site\":\"2\"}")) << firstLine;
    // One warning, for the name that does not match.
    EXPECT_EQ(run.err, "uptake-batch: stray.png does not match --metadata; its fields are empty\n");

    std::istringstream in(readFile(csv));
    std::string header, first, second;
    std::getline(in, header);
    std::getline(in, first);
    std::getline(in, second);
    // The CSV adds one column per group after error, in the pattern's order.
    EXPECT_NE(header.find(",error,plate,well,site"), std::string::npos) << header;
    // The empty error field of a good picture, then the three values.
    EXPECT_NE(first.find(",,P1,B03,2"), std::string::npos) << first;
    // For the name that does not match: the empty error field and three empty fields.
    EXPECT_NE(second.find(",,,,"), std::string::npos) << second;

    const ReadWorkbook wb = readWorkbook(xlsx);
    const auto& summary = wb.cells.at("Summary");
    // In the Summary the groups follow the Error column: L is Error, then M, N and O hold plate,
    // well and site.
    EXPECT_EQ(summary.at("L5").value, "Error");
    EXPECT_EQ(summary.at("M5").value, "plate");
    EXPECT_EQ(summary.at("N5").value, "well");
    EXPECT_EQ(summary.at("O5").value, "site");
    EXPECT_EQ(summary.at("M6").value, "P1");
    // Stored as a string cell, so "2" stays text in the workbook too.
    EXPECT_EQ(summary.at("O6").type, "s");
    EXPECT_EQ(summary.at("O6").value, "2");
}

// File names a folder can hold but that are easily mishandled: each is listed, loaded and
// written to every output without breaking it.
struct HostileName {
    // The case name used in the test's name.
    const char* name;
    std::string file; // the bytes of the file name
    std::string shown; // as UTF-8 text shows it
};

void PrintTo(const HostileName& c, std::ostream* os) { *os << c.name; }

class BatchHostileNames : public ::testing::TestWithParam<HostileName> {};

// Each awkward name must be listed, analysed and written to JSON, CSV, workbook, report and views
// without a warning or a broken output.
TEST_P(BatchHostileNames, ListedLoadedAndWrittenEverywhere) {
    const HostileName& c = GetParam();
    ScratchFolder dir;
    std::filesystem::create_directory(dir.folder() + "in");
    const std::string in = dir.folder() + "in/";
    // The awkward name is created with its exact bytes.
    copyFile(kSetC + "/cells_frame1.png", in + c.file);
    // With UpperCaseTwin this sits beside b.PNG, two names that differ only in case.
    copyFile(kSetC + "/cells_frame2.png", in + "b.png"); // a neighbour, before or after it
    const std::string csv = dir.folder() + "t.csv", xlsx = dir.folder() + "t.xlsx", html = dir.folder() + "t.html";
    const BatchRun run = runUptakeBatch(
        {in, "--json", "--csv", csv, "--xlsx", xlsx, "--report", html, "--images", dir.folder() + "v"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // No warning at all, not even for a name whose bytes are not valid UTF-8.
    EXPECT_EQ(run.err, "");
    const auto lines = jsonLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    const auto names = fileNames(lines);
    // The picture's line is found by the name as text shows it, since the JSON carries text, not
    // raw bytes.
    const auto at = std::find(names.begin(), names.end(), c.shown);
    ASSERT_NE(at, names.end()) << run.out;
    const QJsonObject& line = lines[static_cast<std::size_t>(at - names.begin())];
    EXPECT_FALSE(line.contains("error")) << line["error"].toString().toStdString();
    // The line describes the copied picture itself: its size matches the source file.
    EXPECT_EQ(line["bytes"].toInteger(), static_cast<qint64>(std::filesystem::file_size(kSetC + "/cells_frame1.png")));

    // The views keep the name's very bytes.
    EXPECT_EQ(listFolder(dir.folder() + "v/" + c.file).size(), 7u);

    // The CSV: the name as one field (quoted where it must be), well-formed UTF-8.
    const std::string table = readFile(csv);
    std::string field = c.shown;
    // A CSV field holding a comma, a quote or a newline is wrapped in quotes with inner quotes
    // doubled: a,"b".png becomes "a,""b"".png".
    if (c.shown.find_first_of(",\"\n") != std::string::npos) {
        field = "\"";
        for (char ch : c.shown)
            field += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        field += "\"";
    }
    // The name is a whole field at the start of a row, followed by its folder.
    EXPECT_NE(table.find("\n" + field + "," + in + ","), std::string::npos) << table;
    // Converting to QString and back changes any bytes that are not valid UTF-8, so equality shows
    // the table is valid UTF-8.
    EXPECT_TRUE(QString::fromStdString(table).toStdString() == table) << "not UTF-8";

    // The workbook: the name as text, never a formula.
    const ReadWorkbook wb = readWorkbook(xlsx);
    const auto& summary = wb.cells.at("Summary");
    bool found = false;
    // Two pictures fill rows 6 and 7 in listing order, and the awkward name may sort into either.
    for (const char* cell : {"A6", "A7"})
        if (summary.count(cell) && summary.at(cell).value == c.shown) {
            found = true;
            // A string cell, so a name such as =1+2.png is shown as text and never evaluated.
            EXPECT_EQ(summary.at(cell).type, "s");
        }
    EXPECT_TRUE(found);

    // The report: a page that names the picture, as UTF-8.
    const std::string page = readFile(html);
    // The same round trip as for the CSV: the page must be valid UTF-8.
    EXPECT_TRUE(QString::fromStdString(page).toStdString() == page) << "not UTF-8";
}

// The cases cover dot-only stems, a name that is not valid UTF-8 (whose shown text differs from
// its bytes, while the views keep the bytes), a newline, a leading equals sign, a comma with
// quotes, and a name that differs from its neighbour only in case.
INSTANTIATE_TEST_SUITE_P(
    Names, BatchHostileNames,
    ::testing::Values(HostileName{"ThreeDots", "...png", "...png"}, HostileName{"TwoDots", "..png", "..png"},
                      HostileName{"Latin1", "Zellkultur_\xfc.png", "Zellkultur_\xef\xbf\xbd.png"},
                      HostileName{"Newline", "new\nline.png", "new\nline.png"},
                      HostileName{"Formula", "=1+2.png", "=1+2.png"},
                      HostileName{"CommaAndQuote", "a,\"b\".png", "a,\"b\".png"},
                      HostileName{"UpperCaseTwin", "b.PNG", "b.PNG"}),
    [](const auto& info) { return std::string(info.param.name); });

// One unreadable file: how it is made at bad.png and a fragment of the expected error.
struct UnreadableCase {
    const char* name;
    // A std::function so each case can make its file with its own lambda.
    std::function<void(const std::string&)> make; // makes the picture at the path
    const char* message;
};

// Prints only the case name, as for the other parameter types.
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class BatchUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

// The cause in the picture's error, the others still analysed, and nothing hangs.
TEST_P(BatchUnreadable, NamesThePictureAndTheCause) {
    // The file mode 0 does not stop root from reading, so that one case is skipped when the test
    // runs as root.
    if (std::string(GetParam().name) == "NoPermission" && ::geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    ScratchFolder dir;
    copyFile(kSetC + "/cells_frame1.png", dir.folder() + "a.png");
    // a.png is already in place, so bad.png sorts after it and is the second line.
    GetParam().make(dir.folder() + "bad.png");
    const BatchRun run = runUptakeBatch({dir.folder()});
    // Code 1: one picture failed, the other was analysed.
    EXPECT_EQ(run.exitCode, 1);
    const auto lines = jsonLines(run.out);
    // Even a file that cannot be opened as a picture gets its line, in its place.
    ASSERT_EQ(fileNames(lines), (std::vector<std::string>{"a.png", "bad.png"}));
    EXPECT_FALSE(lines[0].contains("error"));
    // The error names the cause, not merely that loading failed.
    EXPECT_NE(lines[1]["error"].toString().toStdString().find(GetParam().message), std::string::npos)
        << lines[1]["error"].toString().toStdString();
    // Standard error names the picture as well.
    EXPECT_NE(run.err.find("bad.png: "), std::string::npos) << run.err;
}

// Opening a FIFO for reading waits for a writer and /dev/zero never ends, so the command must
// refuse files that are not regular before reading them. The link to /dev/zero is followed, which
// makes it a device, not a link. The dangling link has no target at all.
INSTANTIATE_TEST_SUITE_P(
    Files, BatchUnreadable,
    ::testing::Values(
        UnreadableCase{"Fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
                       "not a regular file"},
        UnreadableCase{"Device", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
                       "not a regular file"},
        UnreadableCase{"NoPermission",
                       [](const std::string& p) {
                           // A real picture, so only the permissions made mode 0 by chmod keep it
                           // from being read.
                           copyFile(kSetC + "/cells_frame2.png", p);
                           ::chmod(p.c_str(), 0);
                       },
                       "permission denied"},
        UnreadableCase{"Dangling", [](const std::string& p) { std::filesystem::create_symlink("/nonexistent/x", p); },
                       "there is no such file"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
