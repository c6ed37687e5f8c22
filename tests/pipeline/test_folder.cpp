// Which files of a folder get a result row, and in which order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pipeline/folder.h"

using namespace uptake;
namespace fs = std::filesystem;

namespace {

// The plain form of the row order: a bubble sort comparing two names at a time. It only
// swaps a name with a strictly smaller one, so equal names keep their order.
void bubbleSortNames(std::vector<std::string>& names) {
    if (names.size() < 2)
        return;
    std::size_t last = names.size() - 1;
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (std::size_t j = 1; j <= last; ++j) {
            if (lessByCodeUnits(names[j], names[j - 1])) {
                std::swap(names[j], names[j - 1]);
                swapped = true;
            }
        }
        if (last > 0)
            --last;
    }
}

// Pieces names are made of: letters of both cases, digits and dots; two-, three- and
// four-byte characters, among them BMP characters above U+E000 that sort after every
// surrogate pair although their code points are smaller; and bytes that are not valid
// UTF-8 (stray continuation bytes, leads without their continuation, overlong leads, 0xF8
// and above), which stand for themselves, so that 0xE9 alone has the same code unit as é.
const std::vector<std::string> kPieces = {
    "a", "A", "b", "B", "z", "Z", "0", "1", "9", ".", "_", " ", "png", "PNG", ".png",
    "\xC3\xA9",             // U+00E9
    "\xC3\x83",             // U+00C3
    "\xC3\xA0",             // U+00E0
    "\xE0\xA0\x80",         // U+0800
    "\xEE\x80\x80",         // U+E000
    "\xEF\xBD\x81",         // U+FF41
    "\xEF\xBF\xBF",         // U+FFFF
    "\xED\x9F\xBF",         // U+D7FF, just below the surrogates
    "\xF0\x90\x80\x80",     // U+10000: D800 DC00
    "\xF0\x9F\x98\x80",     // U+1F600: D83D DE00
    "\xF4\x8F\xBF\xBF",     // U+10FFFF: DBFF DFFF
    "\xE9",                 // invalid alone, stands for U+00E9
    "\xC3",                 // lead without continuation
    "\x80", "\xBF",         // stray continuation bytes
    "\xC0\xAF",             // overlong lead
    "\xFF", "\xF8",         // never valid
    "\xE0\xA0",             // three-byte sequence cut short
    "\xF0\x9F\x98",         // four-byte sequence cut short
    "\xF5\x80\x80\x80",     // lead beyond U+10FFFF
};

// Random names with many ties: repeats of earlier names, earlier names extended (so one
// is a proper prefix of the other) and earlier names with one letter's case flipped.
std::vector<std::string> randomNames(std::mt19937& rng, std::size_t count) {
    std::vector<std::string> names;
    std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 6), kind(0, 9);
    for (std::size_t i = 0; i < count; ++i) {
        const int k = names.empty() ? 0 : kind(rng);
        std::string name;
        if (k <= 4) {
            for (int n = length(rng); n > 0; --n)
                name += kPieces[piece(rng)];
        } else {
            name = names[std::uniform_int_distribution<std::size_t>(0, names.size() - 1)(rng)];
            if (k == 6 || k == 7) {
                name += kPieces[piece(rng)];
            } else if (k == 8 && !name.empty()) {
                char& c = name[std::uniform_int_distribution<std::size_t>(0, name.size() - 1)(rng)];
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
                    c ^= 0x20;
            }
        }
        if (kind(rng) < 5)
            name += ".png";
        names.push_back(std::move(name));
    }
    return names;
}

} // namespace

TEST(Folder, SortsByCodeUnitsLikeTheRows) {
    std::vector<std::string> names = {"img2.png", "a.png.png", "a.png", "B.png", "img10.png", "\xC3\xA9.png",
                                      "Z.png", "\xF0\x9F\x98\x80.png", "\xEF\xBD\x81.png"};
    sortNames(names);
    // U+1F600 is a surrogate pair (0xD83D ...) and so sorts before U+FF41.
    const std::vector<std::string> expected = {"B.png",    "Z.png",         "a.png",
                                               "a.png.png", "img10.png",    "img2.png",
                                               "\xC3\xA9.png", "\xF0\x9F\x98\x80.png", "\xEF\xBD\x81.png"};
    EXPECT_EQ(names, expected);
}

TEST(Folder, ComparesByUtf16CodeUnits) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    const Case cases[] = {
        {"B.png", "a.png", true},                                   // upper case before lower
        {"a.png", "a.png.png", true},                               // a proper prefix first
        {"a.png.png", "a.png", false},
        {"a.png", "a.png", false},
        {"\xF0\x9F\x98\x80", "\xEE\x80\x80", true},              // surrogate pair before U+E000
        {"\xEE\x80\x80", "\xF0\x9F\x98\x80", false},
        {"\xED\x9F\xBF", "\xF0\x90\x80\x80", true},              // U+D7FF before any pair
        {"\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", true},
        {"\xE9", "\xC3\xA9", false},                               // 0xE9 alone stands for U+00E9
        {"\xC3\xA9", "\xE9", false},
        {"\xE9", "\xC3\xAA", true},
        {"\xC3", "\xC3\x83", false},                               // a lead alone is its own byte
        {"\xC3\x83", "\xC3", false},
        {"\xFF", "\xC4\x80", true},                                // 0x00FF before U+0100
        {"z", "\x80", true},
        {"\xE0\xA0.png", "\xE0.png", false},                         // cut short: both bytes stand alone
        {"\xE0.png", "\xE0\xA0.png", true},                          // '.' (0x2E) before 0xA0
    };
    for (const Case& c : cases)
        EXPECT_EQ(lessByCodeUnits(c.a, c.b), c.less) << '"' << c.a << "\" < \"" << c.b << '"';
}

TEST(Folder, NamesWithTheSameCodeUnitsKeepTheirOrder) {
    std::vector<std::string> names = {"x.png", "\xE9.png", "\xC3\xA9.png", "a.png"};
    sortNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "x.png", "\xE9.png", "\xC3\xA9.png"}));
    names = {"\xC3\xA9.png", "x.png", "\xE9.png"};
    sortNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"x.png", "\xC3\xA9.png", "\xE9.png"}));
}

TEST(Folder, SortGivesTheBubbleSortsOrder) {
    for (const unsigned seed : {1u, 2u, 3u, 42u, 2024u, 90210u}) {
        std::mt19937 rng(seed);
        for (const std::size_t count : {0u, 1u, 2u, 3u, 17u, 200u, 700u}) {
            std::vector<std::string> fast = randomNames(rng, count);
            std::vector<std::string> plain = fast;
            sortNames(fast);
            bubbleSortNames(plain);
            ASSERT_EQ(fast, plain) << "seed " << seed << ", " << count << " names";
        }
    }
}

TEST(Folder, ListsPngFilesOfAnyCaseAndSkipsFolders) {
    const fs::path dir = fs::temp_directory_path() / "uptake-folder-test";
    fs::remove_all(dir);
    fs::create_directories(dir / "old.png");
    for (const char* n : {"b.png", ".hidden.png", "C.PNG", "d.Png", "notes.txt", "e.png.bak", "with space.png"})
        std::ofstream(dir / n) << "x";
    const std::vector<std::string> expected = {".hidden.png", "C.PNG", "b.png", "d.Png", "with space.png"};
    EXPECT_EQ(listPictures(dir.string() + "/"), expected);
    fs::remove_all(dir);
    EXPECT_THROW(listPictures(dir.string() + "/"), std::runtime_error);
}
