// A run split into parts (--shard K/N) and merged again gives what one run gives, and a
// merge refuses shards that do not make one whole run before it writes anything.
#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "report/tables.h"
#include "tests/cli/batch_test_util.h"

using namespace uptake;
using namespace uptake::testing;

namespace {

// Folder of the fixture pictures, fixed at build time by the UPTAKE_FIXTURES macro.
const std::string kFixtures = UPTAKE_FIXTURES;
// Passed to --metadata in the merge cases; on "plate1_A14_site2" its named groups capture plate1,
// A14 and 2, and the well group accepts only rows A to P followed by two digits.
const std::string kMetadata = "(?<plate>[^_]+)_(?<well>[A-P][0-9]{2})_site(?<site>[0-9]+)";

// ---------------------------------------------------------------------------------------
// The JSON line read back

struct LineCase {
    const char* name;
    PictureResult result;
    // When set, the line is written with this mark and must read back with an equal one; when
    // empty, the read-back mark must be empty too.
    std::optional<ShardMark> shard;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Every figure except PercentViable gets 1000 plus its own index, so no two figures share a number
// and a swapped key would show; green_pixels, for one, comes out as 1002, the text the refusal
// cases edit.
PictureResult analysed() {
    PictureResult r;
    r.file = "plate1_A14_site1.png";
    r.folder = "/data/day1/";
    r.bytes = 786509;
    r.sha256 = std::string(64, 'a');
    for (const FigureInfo& f : kFigures)
        if (f.id != Figure::PercentViable)
            r.figures.set(f.id, 1000 + static_cast<int64_t>(figureIndex(f.id)));
    // The viable share 47 to 12 is what the line writes as the formula =(47/(47+12))*100, which
    // the PercentageNoFormula case looks for.
    r.figures.share = Figures::ViableShare{47, 12};
    r.search = SearchDetails{47, 350, 51, 12};
    return r;
}

PictureResult failedHalfway() {
    PictureResult r = analysed();
    // Clearing one count while keeping the others checks that a missing count reads back as
    // missing and not as some number.
    r.figures.counts[4].reset(); // figures written before the error stay
    r.figures.share = Figures::ViableShare{0, 0}; // 0 / 0: no number, but a formula
    r.search.reset();
    // The error holds a quote, a newline, a backslash, a tab and a control byte, each of which the
    // line must escape and give back unchanged.
    r.error = "Cannot read the picture \"b.png\":\nbad \\ header\t(\x01)";
    return r;
}

PictureResult withFields() {
    PictureResult r = analysed();
    r.file = "Äpfel \"quoted\" ✓.png";
    // A non-ASCII name with quotes, an empty field and markup-like text must all survive the round
    // trip.
    r.fields = {{"plate", "Äpfel"}, {"well", ""}, {"site", "</script>"}};
    return r;
}

// Only file, folder and error are set, with no figures, share or search: the smallest result a
// line can hold.
PictureResult nothingRead() {
    PictureResult r;
    r.file = "x.png";
    r.folder = "/d/";
    r.error = "there is no such file";
    return r;
}

// Its line holds U+FFFD for the bytes; only the shard mark keeps them.
PictureResult notUtf8() {
    PictureResult r = analysed();
    r.file = "bad\xff\xfe name.png";
    return r;
}

class JsonLineBack : public ::testing::TestWithParam<LineCase> {};

TEST_P(JsonLineBack, ReadsBackToTheSameResultAndLine) {
    const LineCase& c = GetParam();
    // The mark goes in by pointer, null when the case has none.
    const std::string line = jsonLine(c.result, "", c.shard ? &*c.shard : nullptr);
    const ReadLine back = readJsonLine(line);
    EXPECT_EQ(back.result, c.result);
    EXPECT_EQ(back.shard, c.shard);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, JsonLineBack,
    ::testing::Values(LineCase{"Analysed", analysed(), std::nullopt},
                      LineCase{"FailedHalfway", failedHalfway(), std::nullopt},
                      LineCase{"NothingRead", nothingRead(), std::nullopt},
                      LineCase{"Fields", withFields(), std::nullopt},
                      LineCase{"ShardMark", withFields(), ShardMark{2, 3, 7, 13, "0123abcd", "feed", ""}},
                      LineCase{"NameNotUtf8", notUtf8(), ShardMark{3, 3, 12, 13, "0123abcd", "feed", ""}},
                      LineCase{"ShardMarkWithComposite", analysed(),
                               ShardMark{1, 1, 0, 1, "0123abcd", "feed", "0123-0.png"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadLineCase {
    const char* name;
    std::string from, to; // the change made to the line of analysed()
    const char* message;
};

void PrintTo(const BadLineCase& c, std::ostream* os) { *os << c.name; }

class JsonLineRefused : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(JsonLineRefused, SaysWhatIsWrong) {
    std::string line = jsonLine(analysed(), "");
    const auto at = line.find(GetParam().from);
    // If analysed() ever stops writing the from text, the case would test nothing, so it stops
    // here instead.
    ASSERT_NE(at, std::string::npos);
    line.replace(at, GetParam().from.size(), GetParam().to);
    try {
        (void)readJsonLine(line);
        // Reached only if readJsonLine returned; FAIL ends the test there.
        FAIL() << "accepted " << line;
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// Each case makes one change to an otherwise good line: 1002 becomes 1003, the formula becomes its
// value 79.66 (47 / 59 x 100), folder moves before file, the final brace goes, a field gets a
// number, or text follows the brace.
INSTANTIATE_TEST_SUITE_P(
    Lines, JsonLineRefused,
    ::testing::Values(BadLineCase{"NumberUnlikeItsText", "\"green_pixels\":1002", "\"green_pixels\":1003",
                                  "does not read back"},
                      BadLineCase{"PercentageNoFormula", "=(47/(47+12))*100", "79.66", "no formula"},
                      BadLineCase{"KeysReordered", "{\"file\":", "{\"folder\":\"\",\"file\":", "\"file\" expected"},
                      BadLineCase{"CutShort", ",\"small\":12}", ",\"small\":12", "'}' expected"},
                      BadLineCase{"FieldNotText", ",\"small\":12}", ",\"small\":12,\"plate\":3}", "no field"},
                      BadLineCase{"TrailingText", ",\"small\":12}", ",\"small\":12} x", "more after the end"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Merged shards against one run

// text with what stands between each start (up to its '>') and the next end replaced.
std::string masked(std::string text, const std::string& start, const std::string& end) {
    // Each pass masks from just after the first '>' following a start up to the next end, so
    // attributes in the opening tag are kept; an unmatched start ends the loop and leaves the rest
    // as it is.
    for (std::size_t at = 0; (at = text.find(start, at)) != std::string::npos;) {
        const std::size_t from = text.find('>', at);
        const std::size_t to = text.find(end, from);
        if (from == std::string::npos || to == std::string::npos)
            break;
        text.replace(from + 1, to - from - 1, "masked");
        // The next search begins at this tag's '>', past the start just handled, so every tag is
        // visited once even though the replacement changes the text's length.
        at = from;
    }
    return text;
}

// The entries of a workbook (an xlsx file is a zip file), with the times and the command
// line of its properties masked: everything else must be equal.
std::map<std::string, std::string> workbookEntries(const std::string& path) {
    std::map<std::string, std::string> entries;
    int code = 0;
    // A workbook that cannot be opened gives an empty map, which the merge test's ASSERT_FALSE
    // catches for the single run.
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!z)
        return entries;
    // Each entry is read whole in 64 KiB pieces; one that cannot be opened is kept with empty
    // text.
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        std::string text;
        char buf[65536];
        for (zip_int64_t n; f && (n = zip_fread(f, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        if (f)
            zip_fclose(f);
        // Only the property parts are masked, so any difference in a sheet, style or picture entry
        // still fails the comparison.
        if (std::string(name).rfind("docProps/", 0) == 0)
            for (const char* element : {"dcterms:created", "dcterms:modified", "dc:description"})
                text = masked(text, std::string("<") + element, std::string("</") + element + ">");
        // The map orders entries by name, so two workbooks compare equal whatever order their zip
        // archives list the entries in.
        entries[name] = std::move(text);
    }
    zip_close(z);
    return entries;
}

// The report without the time it was made and the command that made it.
std::string maskedReport(const std::string& html) {
    // Both starts end before their tag's '>', so the cell is matched whether or not its opening
    // tag carries attributes; the Command row is masked only up to </code>.
    return masked(masked(html, "<tr><td>Made</td><td", "</td></tr>"), "<tr><td>Command</td><td><code", "</code>");
}

struct MergeCase {
    const char* name;
    std::vector<std::string> pictures; // copied into the run's folder, by fixture path
    bool broken;                       // and a PNG the decoder refuses
    const char* alsoAs;                // a name the first picture is copied to as well, or nullptr
    std::vector<std::string> options;  // of the run and of every shard
    // The N of --shard K/N: one shard run is made for each K from 1 to N.
    int parts;
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class ShardMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(ShardMerge, GivesTheOutputsOfOneRun) {
    const MergeCase& c = GetParam();
    ScratchFolder pictures, work;
    for (const std::string& p : c.pictures)
        copyFile(kFixtures + "/" + p, pictures.folder() + std::filesystem::path(p).filename().string());
    if (c.alsoAs)
        copyFile(kFixtures + "/" + c.pictures.front(), pictures.folder() + c.alsoAs);
    if (c.broken)
        writeFile(pictures.folder() + "plate1_B02_site1.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not a picture");
    const std::string w = work.folder();

    // The single run writes every output at once; its exit code is what the merge must match.
    std::vector<std::string> single = {pictures.folder(), "--jobs", "2", "--json", "--csv", w + "one.csv",
                                       "--xlsx", w + "one.xlsx", "--report", w + "one.html"};
    single.insert(single.end(), c.options.begin(), c.options.end());
    const BatchRun one = runUptakeBatch(single);
    // Exit code 1 is allowed for the broken-picture case, whose run still has to write its
    // outputs, as the checks further on require.
    ASSERT_LE(one.exitCode, 1) << one.err;

    std::vector<std::string> merge = {"merge"};
    for (int k = c.parts; k >= 1; --k) { // the last part first: the order given does not matter
        std::vector<std::string> args = {pictures.folder(), "--jobs", "2", "--shard",
                                         std::to_string(k) + "/" + std::to_string(c.parts), "--composites", w + "c"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const BatchRun part = runUptakeBatch(args);
        // Only a shard whose lines hold the broken picture's "error" must exit 1; every other
        // shard, including one with no pictures, must exit 0.
        EXPECT_EQ(part.exitCode, c.broken && part.out.find("\"error\"") != std::string::npos ? 1 : 0) << part.err;
        const std::string file = w + "part" + std::to_string(k) + ".jsonl";
        // The shard's standard output is the JSON-lines file the merge reads.
        writeFile(file, part.out);
        merge.push_back(file);
    }
    merge.insert(merge.end(), {"--composites", w + "c", "--json", "--csv", w + "all.csv", "--xlsx", w + "all.xlsx",
                               "--report", w + "all.html"});
    const BatchRun all = runUptakeBatch(merge);
    // The merge must end as the single run did, with 1 when a picture failed.
    EXPECT_EQ(all.exitCode, one.exitCode) << all.err;

    // These guard against both sides being empty, which would let the equality checks below pass
    // with nothing compared.
    ASSERT_NE(one.out, "");
    ASSERT_NE(readFile(w + "one.csv"), "");
    ASSERT_NE(readFile(w + "one.html"), "");
    EXPECT_EQ(all.out, one.out);
    EXPECT_EQ(readFile(w + "all.csv"), readFile(w + "one.csv"));
    const auto books = std::pair{workbookEntries(w + "one.xlsx"), workbookEntries(w + "all.xlsx")};
    ASSERT_FALSE(books.first.empty());
    std::vector<std::string> names, mergedNames;
    for (const auto& [name, text] : books.first)
        names.push_back(name);
    for (const auto& [name, text] : books.second)
        mergedNames.push_back(name);
    // The name lists are compared first, so the at() lookup below cannot throw for a missing
    // entry.
    ASSERT_EQ(mergedNames, names);
    for (const auto& [name, text] : books.first)
        EXPECT_TRUE(books.second.at(name) == text) << name << " differs";
    EXPECT_EQ(maskedReport(readFile(w + "all.html")), maskedReport(readFile(w + "one.html")));
}

// Four pictures in three parts leave one part with two; one picture in three parts leaves two
// parts empty, which the merge must still accept; the second case's extra copy has a name that is
// not UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ShardMerge,
    ::testing::Values(
        MergeCase{"PlateWithMetadata",
                  {"setA/plate1_A14_site1.png", "setA/plate1_A14_site2.png", "setA/plate1_B13_site1.png",
                   "setA/plate1_B13_site2.png"},
                  false,
                  nullptr,
                  {"--metadata", kMetadata},
                  3},
        MergeCase{"BrokenPictureAndWatershed",
                  {"setC/cells_frame1.png", "setC/cells_frame2.png", "setC/cells_frame3.png", "setC/cells_frame4.png"},
                  true,
                  "plate1_B03_site1 \xff\xfe not UTF-8.png", // its sheet is named from these bytes
                  {"--watershed", "--metadata", kMetadata},
                  3},
        MergeCase{"MorePartsThanPictures", {"neurons/mouse_primary_neuron.png"}, false, nullptr, {}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Shards that do not make one run

struct RefusalCase {
    const char* name;
    std::vector<std::string> args; // after "merge"; names without a "/" are files of the scratch folder
    // 2 for shards or options that do not fit together, 1 for an output that already exists.
    int exitCode;
    const char* message;
};

// Three parts of setC (4 pictures: 1, 1 and 2), made once for every refusal.
class ShardRefusal : public ::testing::TestWithParam<RefusalCase> {
public:
    // Builds every input once in one scratch folder kept for all cases; each case checks that
    // nothing in this folder changes, so the inputs can be shared.
    static void SetUpTestSuite() {
        s_work = new ScratchFolder;
        const std::string w = s_work->folder();
        auto shard = [&](const std::string& name, std::vector<std::string> args) {
            // Every shard gets two jobs and the same composites folder, so the files differ only
            // in what each one changes.
            args.insert(args.end(), {"--jobs", "2", "--composites", w + "c"});
            writeFile(w + name, runUptakeBatch(args).out);
        };
        const std::string setC = kFixtures + "/setC";
        for (int k = 1; k <= 3; ++k)
            shard("part" + std::to_string(k), {setC, "--shard", std::to_string(k) + "/3"});
        // A part of a two-part split, for the OtherN case.
        shard("half1of2", {setC, "--shard", "1/2"});
        writeFile(w + "strict.json", "{\"NucDiscrim\": 300}");
        // Part 2 run with NucDiscrim 300 while parts 1 and 3 use the defaults.
        shard("strict2", {setC, "--shard", "2/3", "--settings", w + "strict.json"});
        // Only three of setC's four pictures, so its part 2 is cut from a different picture list.
        shard("fewer2", {setC + "/cells_frame1.png", setC + "/cells_frame2.png", setC + "/cells_frame3.png",
                         "--shard", "2/3"});
        const std::string third = readFile(w + "part3");
        // Part 3 holds two pictures and so two lines; keeping only the first line and its newline
        // leaves it one line short.
        writeFile(w + "cut3", third.substr(0, third.find('\n') + 1));
        // Run without --shard, so its line carries no mark.
        writeFile(w + "plain", runUptakeBatch({setC + "/cells_frame1.png"}).out);
        // Holds "kept" so the refusal to overwrite can be checked by its content.
        writeFile(w + "existing.csv", "kept");
    }
    static void TearDownTestSuite() {
        delete s_work;
        s_work = nullptr;
    }
    static ScratchFolder* s_work;
};
// The static member needs this definition outside the class; it points to a folder only while the
// suite runs.
ScratchFolder* ShardRefusal::s_work = nullptr;

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

TEST_P(ShardRefusal, NothingIsWritten) {
    const std::string w = s_work->folder();
    std::vector<std::string> args = {"merge"};
    // Every argument not starting with "--" is taken as a file of the scratch folder, output names
    // such as out.csv included.
    for (const std::string& a : GetParam().args)
        args.push_back(a.rfind("--", 0) == 0 ? a : w + a);
    // Taken before the run: a refused merge must leave the folder's file list as it was.
    const std::vector<std::string> before = listFolder(w);
    const BatchRun run = runUptakeBatch(args);
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(listFolder(w), before);
    // The one existing output must keep its content, not just its name.
    EXPECT_EQ(readFile(w + "existing.csv"), "kept");
}

// In MissingPart, setC's four pictures split 1, 1 and 2, so part 2 is picture 2 alone;
// ExistingOutputWithoutForce is the only case that ends with 1 and not 2.
INSTANTIATE_TEST_SUITE_P(
    Shards, ShardRefusal,
    ::testing::Values(
        RefusalCase{"MissingPart", {"part3", "part1", "--csv", "out.csv"}, 2, "part 2 of 3 (pictures 2 to 2 of 4) is missing"},
        RefusalCase{"DuplicatePart", {"part1", "part2", "part3", "part2", "--csv", "out.csv"}, 2,
                    "part2 both hold part 2 of 3"},
        RefusalCase{"CutShort", {"part1", "part2", "cut3", "--csv", "out.csv"}, 2, "part 3 of 3 is cut short in"},
        RefusalCase{"OtherN", {"part1", "half1of2", "part3", "--csv", "out.csv"}, 2, "half1of2 is a part of 2"},
        RefusalCase{"OtherSettings", {"part1", "strict2", "part3", "--csv", "out.csv"}, 2,
                    "strict2 was run with other settings"},
        RefusalCase{"OtherInputs", {"part1", "fewer2", "part3", "--csv", "out.csv"}, 2, "fewer2 lists other pictures"},
        RefusalCase{"NoShardMark", {"plain", "--csv", "out.csv"}, 2, "plain, line 1 has no shard mark"},
        RefusalCase{"XlsxWithoutComposites", {"part1", "part2", "part3", "--xlsx", "out.xlsx"}, 2,
                    "--xlsx needs --composites DIR"},
        RefusalCase{"ReportWithoutComposites", {"part1", "part2", "part3", "--report", "out.html"}, 2,
                    "--report needs --composites DIR"},
        RefusalCase{"ExistingOutputWithoutForce", {"part1", "part2", "part3", "--csv", "existing.csv"}, 1,
                    "will not replace the existing file"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
