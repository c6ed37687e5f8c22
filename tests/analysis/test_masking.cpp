// The neurite masking: areas blanked in green and in redBlanked, and the zone grown round
// them through green pixels.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "analysis/masking.h"
#include "pictures.h"

namespace uptake::testing {
namespace {

int32_t g(int x, int r) { return static_cast<int32_t>(px(x, r) + kGreen); }

BmpBuffer filled(int height, Lane lane, uint8_t v) {
    BmpBuffer b(kWorkingSize, height);
    for (int64_t p = kFirstPixel; p <= b.length(); p += 4)
        b.at(p + lane) = v;
    return b;
}

struct Masked {
    BmpBuffer green, redBlanked;
};

Masked mask(BmpBuffer green, BmpBuffer redBlanked, const std::vector<PositionList>& viablePixels, const std::vector<PositionList>& smallPixels,
            int extra, bool smallAreas) {
    BmpBuffer greenAlone = green;
    blankNucleusRingsInGreen(greenAlone, viablePixels, smallPixels, extra, smallAreas, kOffset);
    blankNucleusRings(green, redBlanked, viablePixels, smallPixels, extra, smallAreas, kOffset);
    EXPECT_EQ(greenAlone, green) << "the green-only blanking differs";
    return {std::move(green), std::move(redBlanked)};
}

// In a field of green the zone after "Extra free area" N is the diamond of radius N + 1;
// the other bytes of the pixels stay.
TEST(DoTheGreenCircle, ZoneDepthIsExtraPlusOne) {
    for (const int extra : {0, 1, 5, 20}) {
        BmpBuffer green = filled(64, kGreen, 80);
        BmpBuffer red = filled(64, kRed, 200);
        set(green, 30, 30, kBlue, 7);
        const Masked m = mask(green, red, {{g(30, 30)}}, {}, extra, true);
        int blanked = 0;
        for (int r = 0; r < 64; ++r)
            for (int x = 0; x < kWorkingSize; ++x) {
                const bool inZone = std::abs(x - 30) + std::abs(r - 30) <= extra + 1;
                ASSERT_EQ(get(m.green, x, r, kGreen), inZone ? 0 : 80) << "extra " << extra << " at " << x << "," << r;
                ASSERT_EQ(get(m.redBlanked, x, r, kRed), inZone ? 0 : 200);
                blanked += inZone;
            }
        EXPECT_EQ(get(m.green, 30, 30, kBlue), 7);
        EXPECT_EQ(blanked, 2 * (extra + 2) * (extra + 2) - 2 * (extra + 2) + 1);
    }
}

// The area's own pixels are blanked whatever their green value; the growth runs only
// through green, so a black pixel stops it.
TEST(DoTheGreenCircle, GrowthRunsOnlyThroughGreen) {
    BmpBuffer green = blueArt({}, 3);
    BmpBuffer red = filled(3, kRed, 9);
    // row 1:  area(0) . green green
    set(green, 2, 1, kGreen, 5);
    set(green, 3, 1, kGreen, 5);
    set(green, 0, 2, kGreen, 1); // above the area
    const Masked m = mask(green, red, {{g(0, 1)}}, {}, 20, true);
    EXPECT_EQ(get(m.redBlanked, 0, 1, kRed), 0);  // the area pixel, green 0 from the start
    EXPECT_EQ(get(m.green, 0, 2, kGreen), 0);  // taken in the first pass
    EXPECT_EQ(get(m.redBlanked, 0, 2, kRed), 0);
    EXPECT_EQ(get(m.green, 2, 1, kGreen), 5);  // behind the black pixel (1, 1)
    EXPECT_EQ(get(m.redBlanked, 2, 1, kRed), 9);
    EXPECT_EQ(get(m.redBlanked, 1, 1, kRed), 9);  // black: not taken, red stays
}

TEST(DoTheGreenCircle, OnePixelNucleusBlanksNothing) {
    const BmpBuffer green = filled(4, kGreen, 255);
    const BmpBuffer red = filled(4, kRed, 255);
    const Masked m = mask(green, red, {PositionList{}}, {PositionList{}}, 5, true);
    EXPECT_EQ(m.green, green);
    EXPECT_EQ(m.redBlanked, red);
}

// Row ends wrap; the bottom row has no row below, the top row none above.
TEST(DoTheGreenCircle, WrapsAtRowEndsAndStopsAtTheEnds) {
    const BmpBuffer green = filled(2, kGreen, 50);
    const BmpBuffer red = filled(2, kRed, 50);
    {
        const Masked m = mask(green, red, {{g(511, 0)}}, {}, 0, true);
        int blanked = 0;
        for (int64_t p = kFirstPixel; p <= m.green.length(); p += 4)
            blanked += m.green.at(p + kGreen) == 0;
        EXPECT_EQ(blanked, 4); // itself, above, before, and after = first pixel of row 1
        EXPECT_EQ(get(m.green, 0, 1, kGreen), 0);
        EXPECT_EQ(get(m.green, 510, 0, kGreen), 0);
        EXPECT_EQ(get(m.green, 511, 1, kGreen), 0);
    }
    {
        const Masked m = mask(green, red, {{g(0, 1)}}, {}, 0, true);
        int blanked = 0;
        for (int64_t p = kFirstPixel; p <= m.green.length(); p += 4)
            blanked += m.green.at(p + kGreen) == 0;
        EXPECT_EQ(blanked, 4); // itself, below, after, and before = last pixel of row 0
        EXPECT_EQ(get(m.green, 511, 0, kGreen), 0);
        EXPECT_EQ(get(m.redBlanked, 511, 0, kRed), 0);
        for (int64_t pos = 1; pos <= kHeaderBytes; ++pos)
            ASSERT_EQ(m.redBlanked.at(pos), red.at(pos));
    }
}

// The lower bound of the growth is the pixel-data offset it is given, not the header
// length: with the offset moved up by one row the bottom row is out of reach.
TEST(DoTheGreenCircle, LowerBoundIsThePixelDataOffset) {
    const BmpBuffer green = filled(3, kGreen, 50);
    const BmpBuffer red = filled(3, kRed, 50);
    for (const int64_t offset : {kOffset, kOffset + kRowBytes}) {
        BmpBuffer gr = green, rs = red;
        blankNucleusRings(gr, rs, {{g(0, 2)}}, {}, 20, true, offset);
        int blankedInBottomRow = 0;
        for (int x = 0; x < kWorkingSize; ++x)
            blankedInBottomRow += get(gr, x, 0, kGreen) == 0;
        if (offset == kOffset)
            EXPECT_EQ(blankedInBottomRow, 40); // x 0..19, and x 492..511 through the wrap from (0, 1)
        else
            EXPECT_EQ(blankedInBottomRow, 0);
        EXPECT_EQ(get(gr, 0, 1, kGreen), 0);
    }
}

// A green pixel between two nuclei goes with the first in viableSeeds order, and the second
// cannot grow through it:
//
//   row 11:  .  .  Y  .        A = first area, B = second, X and g1 green, Y green
//   row 10:  A  g1 X  B        Extra free area 1: two passes
//
// A takes g1, then X in its last pass; B finds X blanked and Y stays green. With B first,
// B takes X and then Y.
TEST(DoTheGreenCircle, SharedGreenGoesToTheFirstArea) {
    BmpBuffer green(kWorkingSize, 16);
    for (const int x : {11, 12})
        set(green, x, 10, kGreen, 60);
    set(green, 12, 11, kGreen, 60);
    const BmpBuffer red = filled(16, kRed, 70);
    const PositionList a{g(10, 10)}, b{g(13, 10)};

    const Masked aFirst = mask(green, red, {a, b}, {}, 1, true);
    EXPECT_EQ(get(aFirst.green, 12, 10, kGreen), 0);
    EXPECT_EQ(get(aFirst.green, 12, 11, kGreen), 60);
    EXPECT_EQ(get(aFirst.redBlanked, 12, 11, kRed), 70);

    const Masked bFirst = mask(green, red, {b, a}, {}, 1, true);
    EXPECT_EQ(get(bFirst.green, 12, 11, kGreen), 0);
    EXPECT_EQ(get(bFirst.redBlanked, 12, 11, kRed), 0);

    // Small areas come after all viable nuclei.
    const Masked smallLater = mask(green, red, {a}, {b}, 1, true);
    EXPECT_EQ(smallLater.green, aFirst.green);
    EXPECT_EQ(smallLater.redBlanked, aFirst.redBlanked);
}

TEST(DoTheGreenCircle, SmallAreasOnlyWhenAsked) {
    const BmpBuffer green = filled(8, kGreen, 30);
    const BmpBuffer red = filled(8, kRed, 40);
    const std::vector<PositionList> viablePixels{{g(5, 5)}}, smallPixels{{g(100, 2), g(101, 2)}};
    const Masked off = mask(green, red, viablePixels, smallPixels, 0, false);
    EXPECT_EQ(get(off.green, 5, 5, kGreen), 0);
    EXPECT_EQ(get(off.green, 100, 2, kGreen), 30);
    EXPECT_EQ(get(off.redBlanked, 101, 2, kRed), 40);
    EXPECT_EQ(get(off.green, 102, 2, kGreen), 30);

    const Masked on = mask(green, red, viablePixels, smallPixels, 0, true);
    EXPECT_EQ(get(on.green, 100, 2, kGreen), 0);
    EXPECT_EQ(get(on.redBlanked, 101, 2, kRed), 0);
    EXPECT_EQ(get(on.green, 102, 2, kGreen), 0); // one pass beyond the area
    EXPECT_EQ(get(on.green, 103, 2, kGreen), 30);
    EXPECT_EQ(get(on.green, 5, 5, kGreen), 0);
}

TEST(DoTheGreenCircle, MatchesThePlainRulesOnRandomPictures) {
    for (const uint32_t seed : {21u, 22u, 23u}) {
        BmpBuffer blue = randomPicture(seed, 0.45, 0.3);
        const NucleusSearch nuc = findNuclei(blue, kOffset, 3, 12, 8192);
        ASSERT_FALSE(nuc.viablePixels.empty());
        ASSERT_FALSE(nuc.smallPixels.empty());
        for (const double greenChance : {0.3, 0.7}) {
            const BmpBuffer green = randomPicture(seed + 100, 0.0, greenChance);
            const BmpBuffer red = randomPicture(seed + 200, 0.0, 0.5);
            for (const int extra : {0, 1, 5, 20}) {
                for (const bool smallAreas : {false, true}) {
                    const Masked fast = mask(green, red, nuc.viablePixels, nuc.smallPixels, extra, smallAreas);
                    BmpBuffer plainGreen = green, plainRed = red;
                    plainMask(plainGreen, plainRed, nuc, extra, smallAreas, kOffset);
                    ASSERT_EQ(fast.green, plainGreen) << "seed " << seed << ", extra " << extra;
                    ASSERT_EQ(fast.redBlanked, plainRed) << "seed " << seed << ", extra " << extra;
                }
            }
        }
    }
}

TEST(DoTheGreenCircle, RejectsMismatchedBuffersAndStrayPositions) {
    BmpBuffer green(kWorkingSize, 2), red(kWorkingSize, 3);
    EXPECT_THROW(blankNucleusRings(green, red, {}, {}, 5, true, kOffset), std::invalid_argument);
    EXPECT_THROW(blankNucleusRings(green, green, {}, {}, 5, true, kOffset), std::invalid_argument);
    BmpBuffer red2(kWorkingSize, 2);
    EXPECT_THROW(blankNucleusRings(green, red2, {{int32_t(green.length())}}, {}, 5, true, kOffset),
                 std::invalid_argument);
    const BmpBuffer before = green;
    EXPECT_THROW(blankNucleusRingsInGreen(green, {{g(1, 0)}, {0}}, {}, 5, true, kOffset), std::invalid_argument);
    EXPECT_THROW(blankNucleusRingsInGreen(green, {}, {{int32_t(green.length())}}, 5, true, kOffset),
                 std::invalid_argument);
    // Strays among the first four of longer lists, and a position just inside the end.
    const int32_t last = static_cast<int32_t>(green.length()) - 1;
    for (const int32_t stray : {0, -7, last + 1, INT32_MAX}) {
        const PositionList list = {g(1, 0), g(2, 0), stray, g(3, 0), g(4, 0), g(5, 0), g(6, 0), g(7, 0), g(8, 0)};
        EXPECT_THROW(blankNucleusRingsInGreen(green, {list}, {}, 5, true, kOffset), std::invalid_argument) << stray;
    }
    EXPECT_EQ(green, before) << "a refused list changes nothing";
    BmpBuffer inside = green;
    EXPECT_NO_THROW(blankNucleusRingsInGreen(inside, {{g(1, 0), g(2, 0), g(3, 0), last, g(4, 0)}}, {}, 0, true, kOffset));
}

} // namespace
} // namespace uptake::testing
