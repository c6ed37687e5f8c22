#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "watershed/watershed.h"

using namespace uptake;

namespace {

constexpr int64_t kLength = kWorkingLength; // 1,048,630

// Pixel position of the pixel in column x, row y counted from the top.
int64_t posOf(int x, int y) { return kFirstPixel + kRowBytes * (511 - y) + 4 * x; }
int cellAt(int x, int y) { return x * 512 + y; }

void setPixel(BmpBuffer& b, int x, int y, int blue, int green, int red = 0, int alpha = 0) {
    const int64_t p = posOf(x, y);
    b.at(p) = static_cast<uint8_t>(blue);
    b.at(p + 1) = static_cast<uint8_t>(green);
    b.at(p + 2) = static_cast<uint8_t>(red);
    b.at(p + 3) = static_cast<uint8_t>(alpha);
}

BmpBuffer uniform(int blue, int green, int red = 0, int alpha = 0) {
    BmpBuffer b(512, 512);
    for (int64_t p = kFirstPixel; p < b.length(); p += 4) {
        b.at(p) = static_cast<uint8_t>(blue);
        b.at(p + 1) = static_cast<uint8_t>(green);
        b.at(p + 2) = static_cast<uint8_t>(red);
        b.at(p + 3) = static_cast<uint8_t>(alpha);
    }
    return b;
}

// The watershed exactly as the rule reads: grey levels by floating point, the seed fill in
// literal waves, 256 full flooding passes with nine reads per examined cell, and painting
// one pixel at a time. Slow, and the yardstick for watershed.
struct Outcome {
    BmpBuffer composite;
    std::vector<int32_t> level;
    std::vector<int32_t> label;
};

Outcome naiveWatershed(BmpBuffer composite, const PositionList& viableSeeds) {
    std::vector<int32_t> level(kGridCells, -7), label(kGridCells, -7);
    const int64_t length = composite.length();
    for (int64_t p = 55; p < length; p += 4) {
        const int64_t d = p - 55;
        const int x = static_cast<int>((d % 2048) / 4);
        const int y = 511 - static_cast<int>(d / 2048);
        const double g = (composite.at(p) + 2.0 * composite.at(p + 1)) / 3.0 + 0.5;
        level[x * 512 + y] = static_cast<int32_t>(std::trunc(g));
        label[x * 512 + y] = 0;
    }

    BmpBuffer work = composite;
    std::vector<std::vector<int64_t>> regions;
    for (const int32_t seed : viableSeeds) {
        std::vector<int64_t> list{seed};
        work.at(seed) = 0;
        for (bool added = true; added;) {
            added = false;
            const std::size_t present = list.size();
            for (std::size_t k = 0; k < present; ++k) {
                for (const int64_t step : {-2048, 2048, -4, 4}) {
                    const int64_t n = list[k] + step;
                    if (n > 54 && n < length && work.at(n) == 255) {
                        list.push_back(n);
                        work.at(n) = 0;
                        added = true;
                    }
                }
            }
        }
        regions.push_back(list);
    }
    for (std::size_t k = 0; k < regions.size(); ++k) {
        for (const int64_t p : regions[k]) {
            const int64_t d = p - 55;
            const int cell = static_cast<int>((d % 2048) / 4) * 512 + 511 - static_cast<int>(d / 2048);
            level[cell] = 255;
            label[cell] = static_cast<int32_t>(k + 1);
        }
    }

    for (int T = 254; T >= -1; --T) {
        for (int x = 0; x < 512; ++x) {
            for (int y = 0; y < 512; ++y) {
                const int i = x * 512 + y;
                if (level[i] <= T)
                    continue;
                int32_t h = 0;
                bool agree = true;
                for (int a = -1; a <= 1; ++a) {
                    for (int b = -1; b <= 1; ++b) {
                        const int j = (x + a) * 512 + (y + b);
                        if (j < 0 || j >= kGridCells)
                            continue;
                        const int32_t t = label[j];
                        if (t == 0)
                            continue;
                        if (h == 0)
                            h = t;
                        else if (t != h)
                            agree = false;
                    }
                }
                if (agree && h != 0) {
                    label[i] = h;
                    level[i] = 0;
                }
            }
        }
    }

    for (int x = 0; x < 512; ++x) {
        for (int y = 0; y < 512; ++y) {
            if (label[x * 512 + y] != 0)
                continue;
            const int64_t p = composite.pixelPosition(x, 511 - y);
            composite.at(p) = composite.at(p + 1) = composite.at(p + 2) = 255;
        }
    }
    return {std::move(composite), std::move(level), std::move(label)};
}

// Runs watershed on a copy of composite with grids full of rubbish (every run must
// overwrite all cells) and expects exactly the plain rule's picture and grids.
// Runs the watershed in the form this processor takes and, where that is the SSE4.1 one,
// in the SSE2 form too; both must equal the plain rule. Returns the first.
Outcome expectSameAsPlainRule(const BmpBuffer& composite, const PositionList& viableSeeds) {
    const Outcome want = naiveWatershed(composite, viableSeeds);
    Outcome first;
    for (const bool allowSse41 : {true, false}) {
        Outcome got{composite, {}, {}};
        WatershedGrids grids;
        grids.allowSse41 = allowSse41;
        std::fill(grids.levels.begin(), grids.levels.end(), 999);
        std::fill(grids.labels.begin(), grids.labels.end(), -3);
        watershed(got.composite, viableSeeds, grids);
        got.level = grids.levels;
        got.label = grids.labels;

        int labelDiffs = 0, levelDiffs = 0, firstDiff = -1;
        for (int i = 0; i < kGridCells; ++i) {
            if (got.label[i] != want.label[i] || got.level[i] != want.level[i]) {
                labelDiffs += got.label[i] != want.label[i];
                levelDiffs += got.level[i] != want.level[i];
                if (firstDiff < 0)
                    firstDiff = i;
            }
        }
        const char* form = allowSse41 ? "as this processor runs it" : "SSE2 form";
        EXPECT_EQ(labelDiffs, 0) << form << ": first differing cell (" << firstDiff / 512 << ", "
                                 << firstDiff % 512 << ")";
        EXPECT_EQ(levelDiffs, 0) << form << ": first differing cell (" << firstDiff / 512 << ", "
                                 << firstDiff % 512 << ")";
        EXPECT_TRUE(got.composite == want.composite) << form;
        if (allowSse41)
            first = std::move(got);
    }
    return first;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Grey levels

struct GreyCase {
    int blue, green, red, grey;
};
void PrintTo(const GreyCase& c, std::ostream* os) {
    *os << "blue " << c.blue << " green " << c.green << " red " << c.red << " -> " << c.grey;
}
class GreyLevel : public ::testing::TestWithParam<GreyCase> {};

TEST_P(GreyLevel, RoundsHalfUpAndIgnoresRed) {
    const GreyCase c = GetParam();
    EXPECT_EQ(greyLevel(c.blue, c.green), c.grey);
    // The same value lands in levels of the pixel's cell (no seeds, so nothing floods).
    BmpBuffer composite = uniform(0, 0);
    setPixel(composite, 300, 17, c.blue, c.green, c.red, 9);
    WatershedGrids grids;
    watershed(composite, {}, grids);
    EXPECT_EQ(grids.levels[cellAt(300, 17)], c.grey);
}

INSTANTIATE_TEST_SUITE_P(Examples, GreyLevel,
                         ::testing::Values(GreyCase{255, 0, 0, 85}, GreyCase{0, 255, 0, 170}, GreyCase{1, 0, 0, 0},
                                           GreyCase{2, 0, 0, 1}, GreyCase{255, 255, 0, 255},
                                           GreyCase{0, 0, 255, 0}, GreyCase{0, 1, 0, 1}, GreyCase{1, 1, 0, 1},
                                           GreyCase{0, 2, 200, 1}, GreyCase{100, 50, 0, 67}));

TEST(GreyLevel, EqualsTheFloatingPointRoundingForEveryByte) {
    for (int b = 0; b < 256; ++b)
        for (int g = 0; g < 256; ++g)
            ASSERT_EQ(greyLevel(b, g), static_cast<int>(std::trunc((b + 2.0 * g) / 3.0 + 0.5))) << b << " " << g;
}

// The watershed reads the grey levels sixteen pixels at a time: every pair of blue and
// green bytes, at every place in a tile, must give the same level. With no seeds every
// cell is unlabelled and keeps its grey level.
TEST(GreyLevel, TheWatershedReadsEveryBlueAndGreenPairAsTheRuleDoes) {
    BmpBuffer composite(512, 512);
    std::mt19937 rng(11);
    for (int x = 0; x < 512; ++x)
        for (int y = 0; y < 512; ++y) {
            const int k = x * 512 + y + x / 16; // each pair at several places in a tile
            setPixel(composite, x, y, static_cast<uint8_t>(k & 255), static_cast<uint8_t>((k >> 8) & 255),
                     static_cast<uint8_t>(rng()), 255);
        }
    WatershedGrids grids;
    watershed(composite, {}, grids);
    for (int x = 0; x < 512; ++x)
        for (int y = 0; y < 512; ++y) {
            const int k = x * 512 + y + x / 16;
            ASSERT_EQ(grids.levels[cellAt(x, y)], greyLevel(k & 255, (k >> 8) & 255)) << x << " " << y;
        }
}

TEST(Watershed, FirstBufferPixelIsBottomLeftCellAndLastRowStartsTopLeft) {
    BmpBuffer composite = uniform(0, 0);
    composite.at(55) = 255;     // cell (0, 511): blue 255 -> 85
    composite.at(55 + 1) = 0;
    composite.at(55 + 511 * 2048) = 0;      // cell (0, 0): green 3 -> 2
    composite.at(55 + 511 * 2048 + 1) = 3;
    composite.at(55 + 2044) = 6;            // cell (511, 511): blue 6 -> 2
    composite.at(55 + 511 * 2048 + 2044 + 1) = 6; // cell (511, 0): green 6 -> 4
    WatershedGrids grids;
    watershed(composite, {}, grids);
    EXPECT_EQ(grids.levels[cellAt(0, 511)], 85);
    EXPECT_EQ(grids.levels[cellAt(0, 0)], 2);
    EXPECT_EQ(grids.levels[cellAt(511, 511)], 2);
    EXPECT_EQ(grids.levels[cellAt(511, 0)], 4);
    EXPECT_EQ(grids.levels[cellAt(1, 0)], 0);
}

// ---------------------------------------------------------------------------------------
// The seed fill

struct SeedCase {
    std::string name;
    std::vector<int64_t> bytes255; // positions set to 255 in an all-zero 512 x 512 buffer
    std::vector<std::pair<int64_t, int>> otherBytes;
    int64_t seed;
    std::vector<int64_t> region; // expected, in the order taken
};
void PrintTo(const SeedCase& c, std::ostream* os) { *os << c.name; }
class SeedFill : public ::testing::TestWithParam<SeedCase> {};

TEST_P(SeedFill, TakesTheExpectedPixelsInOrder) {
    const SeedCase& c = GetParam();
    BmpBuffer work(512, 512);
    for (const int64_t p : c.bytes255)
        work.at(p) = 255;
    for (const auto& [p, v] : c.otherBytes)
        work.at(p) = static_cast<uint8_t>(v);
    BmpBuffer before = work;
    SeedRegions regions;
    regions.emplace_back(); // an earlier region stays as it is
    growSeedRegion(work, c.seed, regions);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_TRUE(regions[0].pix.empty());
    std::vector<int64_t> got;
    for (const SeedPixel& cell : regions[1].pix) {
        got.push_back(cell.index);
        EXPECT_EQ(cell.green, 255u);
    }
    EXPECT_EQ(got, c.region);
    // Exactly the taken bytes became 0.
    for (const int64_t p : c.region)
        before.at(p) = 0;
    EXPECT_TRUE(work == before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeedFill,
    ::testing::Values(
        SeedCase{"PlusInNeighbourOrder",
                 {posOf(10, 10), posOf(10, 11), posOf(10, 9), posOf(9, 10), posOf(11, 10)},
                 {},
                 posOf(10, 10),
                 // below (-2048) is row y + 1, above (+2048) is row y - 1
                 {posOf(10, 10), posOf(10, 11), posOf(10, 9), posOf(9, 10), posOf(11, 10)}},
        SeedCase{"SeedBelow255StillStartsItsRegion", {posOf(21, 5)}, {{posOf(20, 5), 254}}, posOf(20, 5),
                 {posOf(20, 5), posOf(21, 5)}},
        SeedCase{"NoSpreadThroughBytesBelow255",
                 {posOf(30, 5), posOf(32, 5), posOf(33, 5)},
                 {{posOf(31, 5), 254}},
                 posOf(30, 5),
                 {posOf(30, 5)}},
        SeedCase{"SeedOfZeroAloneIsItsOwnRegion", {}, {}, posOf(40, 40), {posOf(40, 40)}},
        SeedCase{"StepPastARowsEndLandsOnTheNextRow", {posOf(0, 510)}, {}, posOf(511, 511),
                 {posOf(511, 511), posOf(0, 510)}},
        SeedCase{"HeaderBytesAreNeverTaken", {}, {{51, 255}, {54, 255}}, 55, {55}},
        SeedCase{"TheLastByteIsNeverTakenAsANeighbour", {kLength}, {}, kLength - 4, {kLength - 4}},
        SeedCase{"TheLastByteCanBeASeed", {kLength - 4, kLength - 2048}, {}, kLength, {kLength, kLength - 2048, kLength - 4}},
        SeedCase{"GreenLaneSeedStaysOnGreenBytes",
                 {posOf(50, 50) + 1, posOf(51, 50), posOf(51, 50) + 1, posOf(52, 50) + 2},
                 {},
                 posOf(50, 50) + 1,
                 {posOf(50, 50) + 1, posOf(51, 50) + 1}}),
    [](const auto& info) { return info.param.name; });

TEST(SeedFill, AByteTakenByAnEarlierRegionIsNotTakenAgain) {
    BmpBuffer work(512, 512);
    for (int x = 5; x < 9; ++x)
        work.at(posOf(x, 100)) = 255;
    SeedRegions regions;
    growSeedRegion(work, posOf(5, 100), regions);
    growSeedRegion(work, posOf(7, 100), regions);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].pix.size(), 4u);
    ASSERT_EQ(regions[1].pix.size(), 1u); // the seed itself, taken before, still counts
    EXPECT_EQ(regions[1].pix[0].index, posOf(7, 100));
}

// ---------------------------------------------------------------------------------------
// Whole runs with the expected picture beside them

TEST(Watershed, NoSeedsPaintsEverythingWhiteAndKeepsAlpha) {
    BmpBuffer composite(512, 512);
    std::mt19937 rng(11);
    for (int64_t p = kFirstPixel; p <= composite.length(); ++p)
        composite.at(p) = static_cast<uint8_t>(rng());
    const BmpBuffer before = composite;
    WatershedGrids grids;
    watershed(composite, {}, grids);
    for (int64_t p = 1; p < kFirstPixel; ++p)
        ASSERT_EQ(composite.at(p), before.at(p));
    for (int64_t p = kFirstPixel; p < composite.length(); p += 4) {
        ASSERT_EQ(composite.at(p), 255);
        ASSERT_EQ(composite.at(p + 1), 255);
        ASSERT_EQ(composite.at(p + 2), 255);
        ASSERT_EQ(composite.at(p + 3), before.at(p + 3));
        const PixelCoord c = before.coordOf(p);
        ASSERT_EQ(grids.labels[cellAt(c.x, c.y)], 0);
        ASSERT_EQ(grids.levels[cellAt(c.x, c.y)], greyLevel(before.at(p), before.at(p + 1)));
    }
}

TEST(Watershed, TwoNucleiSideBySideAreSeparatedByAWhiteLine) {
    // Flat grey 120 background; two 5 x 5 nuclei (blue 255) one column apart.
    //    x: 100..104   105   106..110
    //        AAAAA      .     BBBBB
    BmpBuffer composite = uniform(120, 120, 30, 200);
    for (int y = 100; y <= 104; ++y) {
        for (int x = 100; x <= 104; ++x)
            setPixel(composite, x, y, 255, 60, 30, 200);
        for (int x = 106; x <= 110; ++x)
            setPixel(composite, x, y, 255, 60, 30, 200);
    }
    const PositionList viableSeeds{static_cast<int32_t>(posOf(100, 104)), static_cast<int32_t>(posOf(106, 104))};
    const Outcome got = expectSameAsPlainRule(composite, viableSeeds);
    for (int y = 100; y <= 104; ++y) {
        EXPECT_EQ(got.label[cellAt(104, y)], 1);
        EXPECT_EQ(got.label[cellAt(105, y)], 0);
        EXPECT_EQ(got.label[cellAt(106, y)], 2);
        EXPECT_EQ(got.composite.at(posOf(105, y)), 255);
        EXPECT_EQ(got.composite.at(posOf(105, y) + 1), 255);
        EXPECT_EQ(got.composite.at(posOf(105, y) + 2), 255);
        EXPECT_EQ(got.composite.at(posOf(105, y) + 3), 200);
    }
    // Both regions flooded the background, and no two different labels ever touch.
    int sizes[3] = {0, 0, 0};
    for (int i = 0; i < kGridCells; ++i) {
        ASSERT_GE(got.label[i], 0);
        ASSERT_LE(got.label[i], 2);
        ++sizes[got.label[i]];
        for (const int off : {-513, -512, -511, -1, 1, 511, 512, 513}) {
            const int j = i + off;
            if (j >= 0 && j < kGridCells && got.label[i] != 0 && got.label[j] != 0) {
                ASSERT_EQ(got.label[i], got.label[j]) << "cells " << i << " and " << j;
            }
        }
    }
    EXPECT_GT(sizes[1], 1000);
    EXPECT_GT(sizes[2], 1000);
}

// A grey-0 pixel P beside region A is examined only in the last pass. R, after P in the
// visiting order, touches P and region B but not A. Whichever of P and R is labelled
// first wins; the other sees two regions and stays white.
//        x: 5  6  7  8
//   y = 5:  A  P  .  .
//   y = 6:  .  .  R  .
//   y = 7:  .  .  .  B
struct LastPassCase {
    int greyP, greyR, labelP, labelR;
};
void PrintTo(const LastPassCase& c, std::ostream* os) {
    *os << "P grey " << c.greyP << ", R grey " << c.greyR;
}
class LastPass : public ::testing::TestWithParam<LastPassCase> {};

TEST_P(LastPass, GreyZeroWaitsForTheFinalPass) {
    const LastPassCase c = GetParam();
    BmpBuffer composite = uniform(0, 0);
    setPixel(composite, 5, 5, 7, 0); // seeds below 255: regions of one pixel
    setPixel(composite, 8, 7, 7, 0);
    setPixel(composite, 6, 5, 0, c.greyP);   // green g < 128 gives grey (2g + 1) div 3
    setPixel(composite, 7, 6, 0, c.greyR);
    ASSERT_EQ(greyLevel(0, c.greyP), c.greyP == 0 ? 0 : 1);
    const PositionList viableSeeds{static_cast<int32_t>(posOf(5, 5)), static_cast<int32_t>(posOf(8, 7))};
    const Outcome got = expectSameAsPlainRule(composite, viableSeeds);
    EXPECT_EQ(got.label[cellAt(6, 5)], c.labelP);
    EXPECT_EQ(got.label[cellAt(7, 6)], c.labelR);
}

INSTANTIATE_TEST_SUITE_P(Cases, LastPass,
                         ::testing::Values(LastPassCase{0, 1, 0, 2},   // R in pass 0, P only in pass -1
                                           LastPassCase{1, 1, 1, 0},   // both in pass 0, P first
                                           LastPassCase{0, 0, 1, 0})); // both in pass -1, P first

// The block is read on the flat grid: the cell after (x, 511) is (x + 1, 0). A probe cell
// of grey 100 sees region A only through that wrap and region B directly; with both it
// stays white, with A alone it takes A.
struct WrapCase {
    std::string name;
    int ax, ay, bx, by, px, py;
    bool withB;
    int expected;
};
void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }
class FlatGridWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(FlatGridWrap, BlockRunsOverColumnEnds) {
    const WrapCase& c = GetParam();
    BmpBuffer composite = uniform(0, 0);
    setPixel(composite, c.ax, c.ay, 9, 0);
    setPixel(composite, c.bx, c.by, 9, 0);
    setPixel(composite, c.px, c.py, 0, 150); // grey 100
    PositionList viableSeeds{static_cast<int32_t>(posOf(c.ax, c.ay))};
    if (c.withB)
        viableSeeds.push_back(static_cast<int32_t>(posOf(c.bx, c.by)));
    const Outcome got = expectSameAsPlainRule(composite, viableSeeds);
    EXPECT_EQ(got.label[cellAt(c.px, c.py)], c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlatGridWrap,
    ::testing::Values(WrapCase{"TopCellSeesColumnBeforeBottom", 5, 511, 7, 1, 6, 0, true, 0},
                      WrapCase{"TopCellTakesColumnBeforeBottom", 5, 511, 7, 1, 6, 0, false, 1},
                      WrapCase{"BottomCellSeesColumnAfterTop", 7, 0, 5, 510, 6, 511, true, 0},
                      WrapCase{"BottomCellTakesColumnAfterTop", 7, 0, 5, 510, 6, 511, false, 1},
                      WrapCase{"DiagonalWrapTwoColumnsOn", 8, 0, 5, 511, 6, 511, true, 0}),
    [](const auto& info) { return info.param.name; });

TEST(Watershed, SeedsAtTheGridEndsReadNothingOutsideTheGrids) {
    // Blocks of (0, 0), (1, 0), (510, 511), (511, 511) reach flat indices outside the grids.
    BmpBuffer composite = uniform(40, 40);
    const PositionList viableSeeds{static_cast<int32_t>(posOf(0, 0)), static_cast<int32_t>(posOf(1, 0)),
                     static_cast<int32_t>(posOf(510, 511)), static_cast<int32_t>(posOf(511, 511)),
                     static_cast<int32_t>(posOf(0, 511)), static_cast<int32_t>(posOf(511, 0))};
    expectSameAsPlainRule(composite, viableSeeds);
    BmpBuffer dark = uniform(0, 0);
    expectSameAsPlainRule(dark, {static_cast<int32_t>(posOf(511, 511))});
    expectSameAsPlainRule(dark, {static_cast<int32_t>(posOf(0, 0))});
}

TEST(Watershed, AllForegroundGoesToTheFirstSeedButTheLaterSeedKeepsItsCell) {
    BmpBuffer composite = uniform(255, 255, 0, 77);
    const BmpBuffer before = composite;
    const PositionList viableSeeds{static_cast<int32_t>(posOf(100, 100)), static_cast<int32_t>(posOf(300, 200))};
    WatershedGrids grids;
    watershed(composite, viableSeeds, grids);
    EXPECT_TRUE(composite == before); // every cell labelled: nothing painted
    for (int x = 0; x < 512; ++x) {
        for (int y = 0; y < 512; ++y) {
            const int i = cellAt(x, y);
            const bool isB = x == 300 && y == 200;
            const bool touchesB = std::abs(x - 300) <= 1 && std::abs(y - 200) <= 1;
            ASSERT_EQ(grids.labels[i], isB ? 2 : 1) << x << " " << y;
            // Seed cells keep level 255 where their block held two labels in pass 254.
            ASSERT_EQ(grids.levels[i], touchesB ? 255 : 0) << x << " " << y;
        }
    }
}

TEST(Watershed, SingleSeedOnBlackFloodsEverythingInTheLastPass) {
    // From cell (0, 511) the last pass reaches every cell: the block of (0, 0) holds (0, 511)
    // through the flat grid, and each later cell sees the one before it.
    BmpBuffer composite = uniform(0, 0, 0, 5);
    const Outcome got = expectSameAsPlainRule(composite, {55});
    for (int i = 0; i < kGridCells; ++i)
        ASSERT_EQ(got.label[i], 1);
    EXPECT_EQ(got.level[cellAt(0, 511)], 0);
}

TEST(Watershed, RunningTwiceSpreadsSeedsThroughTheFirstRunsWhite) {
    BmpBuffer composite = uniform(60, 90, 10, 1);
    for (int y = 200; y < 210; ++y)
        for (int x = 200; x < 230; ++x)
            if (x != 215)
                setPixel(composite, x, y, 255, 255, 10, 1);
    const PositionList viableSeeds{static_cast<int32_t>(posOf(200, 209)), static_cast<int32_t>(posOf(216, 209)),
                     static_cast<int32_t>(posOf(400, 30))};
    const Outcome first = expectSameAsPlainRule(composite, viableSeeds);
    // The white line between the two blocks is now blue 255 and joins them into one.
    BmpBuffer work = first.composite;
    SeedRegions regions;
    growSeedRegion(work, viableSeeds[0], regions);
    EXPECT_GT(regions[0].pix.size(), 300u);
    const Outcome second = expectSameAsPlainRule(first.composite, viableSeeds);
    EXPECT_NE(second.label, first.label);
}

TEST(Watershed, SameCompositeSameResultWhateverTheGridsHeld) {
    BmpBuffer composite = uniform(30, 140);
    for (int x = 50; x < 60; ++x)
        setPixel(composite, x, 50, 255, 0);
    const PositionList viableSeeds{static_cast<int32_t>(posOf(50, 50)), static_cast<int32_t>(posOf(55, 52))};
    BmpBuffer a = composite, b = composite;
    WatershedGrids shared;
    watershed(a, viableSeeds, shared);
    const WatershedGrids firstRun = shared;
    std::fill(shared.labels.begin(), shared.labels.end(), 5);
    std::fill(shared.levels.begin(), shared.levels.end(), -1);
    watershed(b, viableSeeds, shared);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(shared.labels, firstRun.labels);
    EXPECT_EQ(shared.levels, firstRun.levels);
}

// Regression: queueing the cells next to the seeds once pushed grey-255 cells onto the
// very list of seed cells being walked. On a checkerboard of grey 255 and 0 every seed
// region (a black seed and its four white neighbours) touches many unlabelled grey-255
// cells diagonally.
TEST(Watershed, CheckerboardOfGrey255AroundManySeeds) {
    BmpBuffer composite = uniform(0, 0, 0, 3);
    for (int x = 0; x < 512; ++x)
        for (int y = 0; y < 512; ++y)
            if ((x + y) % 2 == 1)
                setPixel(composite, x, y, 255, 255, 0, 3);
    PositionList viableSeeds;
    for (int k = 0; k < 300; ++k) {
        const int x = (k * 37) % 500 + 4, y = (k * 91) % 500 + 4;
        viableSeeds.push_back(static_cast<int32_t>(posOf(x - (x + y) % 2, y)));
    }
    expectSameAsPlainRule(composite, viableSeeds);
}

// ---------------------------------------------------------------------------------------
// Refusals: checked before anything is written

struct RefusalCase {
    std::string name;
    int width, height;
    std::vector<int64_t> viableSeeds;
    bool badGrids;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, ThrowsAndChangesNothing) {
    const RefusalCase& c = GetParam();
    BmpBuffer composite = c.width > 0 ? BmpBuffer(c.width, c.height) : BmpBuffer();
    for (int64_t p = 55; p <= composite.length(); ++p)
        composite.at(p) = static_cast<uint8_t>(p);
    const BmpBuffer before = composite;
    PositionList viableSeeds;
    for (const int64_t p : c.viableSeeds)
        viableSeeds.push_back(static_cast<int32_t>(p));
    WatershedGrids grids;
    std::fill(grids.levels.begin(), grids.levels.end(), 3);
    std::fill(grids.labels.begin(), grids.labels.end(), 4);
    if (c.badGrids)
        grids.labels.resize(100);
    const WatershedGrids gridsBefore = grids;
    EXPECT_THROW(watershed(composite, viableSeeds, grids), std::invalid_argument);
    EXPECT_TRUE(composite == before);
    EXPECT_EQ(grids.levels, gridsBefore.levels);
    EXPECT_EQ(grids.labels, gridsBefore.labels);
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusal,
                         ::testing::Values(RefusalCase{"Narrower", 511, 512, {}, false},
                                           RefusalCase{"Lower", 512, 511, {}, false},
                                           RefusalCase{"Tiny", 4, 4, {}, false},
                                           RefusalCase{"Wider", 513, 512, {}, false},
                                           RefusalCase{"Empty", 0, 0, {}, false},
                                           RefusalCase{"SeedInHeader", 512, 512, {55, 54}, false},
                                           RefusalCase{"SeedZero", 512, 512, {0}, false},
                                           RefusalCase{"SeedNegative", 512, 512, {-2048}, false},
                                           RefusalCase{"SeedPastTheEnd", 512, 512, {100, kLength + 1}, false},
                                           RefusalCase{"GridsOfWrongSize", 512, 512, {100}, true}),
                         [](const auto& info) { return info.param.name; });

TEST(Watershed, SeedsAtBothEndsOfThePixelDataAreAccepted) {
    BmpBuffer composite = uniform(255, 0, 0, 255); // alpha 255 lets the last byte's lane fill
    expectSameAsPlainRule(composite, {55, static_cast<int32_t>(kLength), static_cast<int32_t>(kLength - 1)});
}

// ---------------------------------------------------------------------------------------
// Cross-check against the plain rule on random composites (fixed generator seeds)

struct RandomCase {
    std::string name;
    unsigned seed;
    enum Kind { Noise, FlatAreas, Nuclei } kind;
    int seeds;
};
void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.name << " (seed " << c.seed << ")"; }
class RandomComposites : public ::testing::TestWithParam<RandomCase> {};

namespace {

BmpBuffer randomComposite(const RandomCase& c, std::mt19937& rng) {
    BmpBuffer b(512, 512);
    auto byte = [&](int lo, int hi) { return static_cast<uint8_t>(std::uniform_int_distribution<int>(lo, hi)(rng)); };
    auto coord = [&] { return std::uniform_int_distribution<int>(0, 511)(rng); };
    if (c.kind == RandomCase::Noise) {
        for (int64_t p = 55; p <= b.length(); ++p)
            b.at(p) = byte(0, 255);
        for (int k = 0; k < 60000; ++k) // patches of blue 255 for the seed fill
            b.at(posOf(coord(), coord())) = 255;
        return b;
    }
    // Large flat areas: rectangles of one grey, few distinct levels, over a flat ground.
    const uint8_t ground = byte(0, 3) * 60;
    for (int64_t p = 55; p <= b.length(); p += 4) {
        b.at(p) = ground;
        b.at(p + 1) = ground;
        b.at(p + 3) = byte(0, 255);
    }
    const int rects = c.kind == RandomCase::FlatAreas ? 40 : 12;
    for (int k = 0; k < rects; ++k) {
        const int x0 = coord(), y0 = coord(), w = byte(5, 200), h = byte(5, 200);
        const uint8_t blue = byte(0, 5) * 51, green = byte(0, 4) * 50;
        for (int x = x0; x < std::min(512, x0 + w); ++x)
            for (int y = y0; y < std::min(512, y0 + h); ++y)
                setPixel(b, x, y, blue, green, 0, 1);
    }
    if (c.kind == RandomCase::Nuclei) {
        // Gently varying cell bodies, then discs of blue 255 (nuclei), some touching.
        for (int x = 0; x < 512; ++x)
            for (int y = 0; y < 512; ++y) {
                const int64_t p = posOf(x, y);
                b.at(p + 1) = static_cast<uint8_t>(
                    std::clamp(b.at(p + 1) / 2 + 60 + static_cast<int>(50 * std::sin(x / 23.0) * std::cos(y / 31.0)) +
                                   byte(0, 6),
                               0, 255));
            }
        for (int k = 0; k < 120; ++k) {
            const int cx = coord(), cy = coord(), r = byte(3, 12);
            for (int x = std::max(0, cx - r); x <= std::min(511, cx + r); ++x)
                for (int y = std::max(0, cy - r); y <= std::min(511, cy + r); ++y)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                        b.at(posOf(x, y)) = 255;
        }
    }
    return b;
}

PositionList randomSeeds(const RandomCase& c, const BmpBuffer& b, std::mt19937& rng) {
    PositionList viableSeeds;
    auto coord = [&] { return std::uniform_int_distribution<int>(0, 511)(rng); };
    std::vector<int64_t> foreground;
    for (int64_t p = 55; p < b.length(); p += 4)
        if (b.at(p) == 255)
            foreground.push_back(p);
    for (int k = 0; k < c.seeds; ++k) {
        const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
        int64_t p;
        if (kind < 5 && !foreground.empty())
            p = foreground[std::uniform_int_distribution<std::size_t>(0, foreground.size() - 1)(rng)];
        else
            p = posOf(coord(), coord());
        viableSeeds.push_back(static_cast<int32_t>(p));
        if (kind == 5 && p + 4 <= b.length()) // side by side
            viableSeeds.push_back(static_cast<int32_t>(p + 4));
        if (kind == 6 && p + 2048 <= b.length()) // one row apart
            viableSeeds.push_back(static_cast<int32_t>(p + 2048));
        if (kind == 7 && p + 2 * 4 <= b.length()) // one pixel between
            viableSeeds.push_back(static_cast<int32_t>(p + 8));
        if (kind == 8) // the same seed twice
            viableSeeds.push_back(static_cast<int32_t>(p));
    }
    return viableSeeds;
}

} // namespace

TEST_P(RandomComposites, MatchThePlainRule) {
    const RandomCase& c = GetParam();
    std::mt19937 rng(c.seed);
    const BmpBuffer composite = randomComposite(c, rng);
    const PositionList viableSeeds = randomSeeds(c, composite, rng);
    const Outcome got = expectSameAsPlainRule(composite, viableSeeds);
    // Only red, green and blue of unlabelled pixels may change.
    for (int x = 0; x < 512; ++x) {
        for (int y = 0; y < 512; ++y) {
            const int64_t p = posOf(x, y);
            ASSERT_EQ(got.composite.at(p + 3), composite.at(p + 3));
            if (got.label[cellAt(x, y)] != 0) {
                ASSERT_EQ(got.composite.at(p), composite.at(p));
                ASSERT_EQ(got.composite.at(p + 1), composite.at(p + 1));
                ASSERT_EQ(got.composite.at(p + 2), composite.at(p + 2));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RandomComposites,
                         ::testing::Values(RandomCase{"NoiseFewSeeds", 1, RandomCase::Noise, 3},
                                           RandomCase{"NoiseManySeeds", 2, RandomCase::Noise, 150},
                                           RandomCase{"FlatAreasOneSeed", 3, RandomCase::FlatAreas, 1},
                                           RandomCase{"FlatAreasManySeeds", 4, RandomCase::FlatAreas, 80},
                                           RandomCase{"FlatAreasCrowdedSeeds", 5, RandomCase::FlatAreas, 400},
                                           RandomCase{"NucleiFewSeeds", 6, RandomCase::Nuclei, 10},
                                           RandomCase{"NucleiManySeeds", 7, RandomCase::Nuclei, 150},
                                           RandomCase{"NucleiManySeedsAgain", 8, RandomCase::Nuclei, 150}),
                         [](const auto& info) { return info.param.name; });

// Up to 65,535 seeds the flooding keeps its labels in 16 bits, beyond that in the labels
// grid itself. The last label of each form (and the first past it) must come out whole:
// seeds on every fourth pixel of a noise composite, the later ones touching the earlier
// ones' regions, so that the highest labels meet lower ones.
class ManyRegions : public ::testing::TestWithParam<int> {};

TEST_P(ManyRegions, MatchThePlainRule) {
    std::mt19937 rng(static_cast<unsigned>(GetParam()));
    BmpBuffer composite(512, 512);
    for (int64_t p = kFirstPixel; p <= composite.length(); ++p)
        composite.at(p) = static_cast<uint8_t>(rng());
    PositionList viableSeeds;
    for (int k = 0; k < GetParam(); ++k) {
        const int pixel = (k * 4 + k / 65536) % kGridCells; // past 65,536 seeds, the gaps between
        viableSeeds.push_back(static_cast<int32_t>(posOf(pixel % 512, pixel / 512)));
    }
    const Outcome got = expectSameAsPlainRule(composite, viableSeeds);
    EXPECT_EQ(*std::max_element(got.label.begin(), got.label.end()), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Counts, ManyRegions, ::testing::Values(65535, 65536, 70000));
