// The nucleus search: two levels, classes by size, the modal size and the estimate.
#include <gtest/gtest.h>

#include <ostream>

#include "analysis/figures.h"
#include "analysis/nuclei.h"
#include "pictures.h"

namespace uptake::testing {
namespace {

enum class Kind { Excluded, Small, Viable };

struct Colour {
    uint8_t b, g, r;
    friend bool operator==(const Colour&, const Colour&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Colour& c) {
        return os << "(B " << int(c.b) << ", G " << int(c.g) << ", R " << int(c.r) << ")";
    }
};
constexpr Colour kYellowPixel{0, 255, 255}, kLimePixel{0, 255, 0}, kRedPixel{0, 0, 255};

Colour colourAt(const BmpBuffer& b, int64_t p) { return {b.at(p), b.at(p + 1), b.at(p + 2)}; }

// The whole search as the blue chain runs it: classify, then recolour both classes.
NucleusSearch searchAndColour(BmpBuffer& b, int nucMin, int nucDiscrim, int nucMax) {
    NucleusSearch r = findNuclei(b, kOffset, nucMin, nucDiscrim, nucMax);
    recolourSmallAreas(b, r.smallSeeds);
    recolourViable(b, r.viableSeeds);
    return r;
}

struct SizeCase {
    int size;
    Kind kind;
    Colour colour;
};

// Start values Min 90, Discrim 420, Max 8192. Each area is a run of pixels in buffer
// order from the start of a row, with a free row above it.
TEST(SearchNuclei, ClassBoundariesAtTheStartValues) {
    const SizeCase cases[] = {
        {89, Kind::Excluded, kYellowPixel}, {90, Kind::Small, kLimePixel},     {419, Kind::Small, kLimePixel},
        {420, Kind::Viable, kRedPixel},     {8192, Kind::Viable, kRedPixel},   {8193, Kind::Excluded, kYellowPixel},
        {1, Kind::Excluded, kYellowPixel},  {3999, Kind::Viable, kRedPixel},
    };
    BmpBuffer b(kWorkingSize, kWorkingSize);
    std::vector<int64_t> seeds;
    int row = 0;
    for (const SizeCase& c : cases) {
        seeds.push_back(px(0, row));
        row = paintRun(b, row, c.size) + 1;
    }
    const NucleusSearch r = searchAndColour(b, 90, 420, 8192);

    PositionList viable, small;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const SizeCase& c = cases[i];
        if (c.kind == Kind::Viable)
            viable.push_back(int32_t(seeds[i]));
        if (c.kind == Kind::Small)
            small.push_back(int32_t(seeds[i]));
        for (int k = 0; k < c.size; ++k)
            ASSERT_EQ(colourAt(b, seeds[i] + 4 * k), c.colour) << "area of " << c.size << ", pixel " << k;
    }
    EXPECT_EQ(r.viableSeeds, viable);
    EXPECT_EQ(r.smallSeeds, small);
    ASSERT_EQ(r.viablePixels.size(), viable.size());
    ASSERT_EQ(r.smallPixels.size(), small.size());
    EXPECT_EQ(r.viablePixels[0].size(), 419u);
    EXPECT_EQ(r.smallPixels[0].size(), 89u);
    EXPECT_EQ(r.totalViableArea, 420 + 8192 + 3999);
}

struct ModeCase {
    const char* name;
    std::vector<int> sizes; // of the areas, in buffer order
    int nucDiscrim;
    int64_t total;
    int modalSize;
    int viableEstimate;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ModalSize : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModalSize, GivesModeAndCount) {
    const ModeCase& c = GetParam();
    BmpBuffer b(kWorkingSize, kWorkingSize);
    int row = 0;
    for (const int n : c.sizes)
        row = paintRun(b, row, n) + 1;
    const NucleusSearch r = findNuclei(b, kOffset, 0, c.nucDiscrim, 8192);
    EXPECT_EQ(r.totalViableArea, c.total);
    EXPECT_EQ(r.modalSize, c.modalSize);
    EXPECT_EQ(r.viableEstimate, c.viableEstimate);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModalSize,
    ::testing::Values(
        // Bins 1 and 3 hold two each: the lower wins, 1020 / 150 = 6.8 -> 7.
        ModeCase{"tie_lowest_bin_wins", {150, 160, 350, 360}, 100, 1020, 150, 7},
        ModeCase{"tie_in_other_order", {350, 150, 360, 160}, 100, 1020, 150, 7},
        ModeCase{"fuller_later_bin_wins", {150, 350, 360}, 100, 860, 350, 2},
        ModeCase{"one_nucleus_of_420", {420}, 420, 420, 450, 1},        // 0.933 -> 1
        ModeCase{"ten_pixels_round_to_none", {10}, 10, 10, 50, 0},      // 0.2 -> 0
        ModeCase{"exactly_half_rounds_up", {25}, 10, 25, 50, 1},        // 0.5 -> 1
        ModeCase{"just_under_half", {24}, 10, 24, 50, 0},
        ModeCase{"no_viable_nucleus", {}, 420, 0, 50, 0},
        ModeCase{"only_small_areas", {100, 200}, 420, 0, 50, 0},
        ModeCase{"size_3999_in_last_bin", {3999}, 100, 3999, 3950, 1},
        // 4000 pixels and more: counted in the total, in no bin; bin 0 stays the best.
        ModeCase{"large_nucleus_alone", {5000}, 100, 5000, 50, 100},
        ModeCase{"large_nucleus_beside_binned", {150, 5000}, 100, 5150, 150, 34}), // 34.33 -> 34
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchNuclei, EmptyPictureFindsNothingAndChangesNothing) {
    BmpBuffer b(kWorkingSize, 8);
    set(b, 3, 3, kGreen, 255); // no blue: not foreground
    const BmpBuffer before = b;
    const NucleusSearch r = findNuclei(b, kOffset, 90, 420, 8192);
    EXPECT_TRUE(r.viableSeeds.empty() && r.viablePixels.empty() && r.smallSeeds.empty() && r.smallPixels.empty());
    EXPECT_EQ(r.modalSize, 50);
    EXPECT_EQ(r.viableEstimate, 0);
    EXPECT_EQ(b, before);
}

// Any blue at all is foreground; alpha and the pixels without blue keep their bytes.
TEST(SearchNuclei, TwoLevelsTurnAnyBlueWhiteThenYellow) {
    BmpBuffer b(kWorkingSize, 2);
    b.at(px(0, 0) + 0) = 1;
    b.at(px(0, 0) + 1) = 7;
    b.at(px(0, 0) + 2) = 0;
    b.at(px(0, 0) + 3) = 42;
    b.at(px(5, 1) + 1) = 9; // background pixel
    b.at(px(5, 1) + 2) = 255;
    b.at(px(5, 1) + 3) = 3;
    const NucleusSearch r = findNuclei(b, kOffset, 0, 1, 8192);
    ASSERT_EQ(r.viableSeeds, PositionList{int32_t(px(0, 0))});
    EXPECT_TRUE(r.viablePixels[0].empty());
    EXPECT_EQ(colourAt(b, px(0, 0)), kYellowPixel);
    EXPECT_EQ(b.at(px(0, 0) + 3), 42);
    EXPECT_EQ(colourAt(b, px(5, 1)), (Colour{0, 9, 255}));
    EXPECT_EQ(b.at(px(5, 1) + 3), 3);
}

// The seed is the first pixel in buffer order (lowest row, leftmost), and the areas are
// listed in the order of their seeds.
TEST(SearchNuclei, SeedsInBufferOrder) {
    BmpBuffer b = blueArt({
        ".#...#", // r 2
        ".##..#", // r 1
        "....##", // r 0
    });
    const NucleusSearch r = findNuclei(b, kOffset, 0, 1, 8192);
    EXPECT_EQ(r.viableSeeds, (PositionList{int32_t(px(4, 0)), int32_t(px(1, 1))}));
    ASSERT_EQ(r.viablePixels.size(), 2u);
    EXPECT_EQ(sorted(r.viablePixels[0]),
              (PositionList{int32_t(px(5, 0) + 1), int32_t(px(5, 1) + 1), int32_t(px(5, 2) + 1)}));
    EXPECT_EQ(sorted(r.viablePixels[1]), (PositionList{int32_t(px(2, 1) + 1), int32_t(px(1, 2) + 1)}));
}

// The recolouring fills see bytes, not classes: a background pixel whose green byte is
// 255 next to a viable nucleus is taken with it and loses its green.
TEST(SearchNuclei, RecolouringFollowsTheLaneIntoTheBackground) {
    BmpBuffer b = blueArt({"##"});
    set(b, 2, 0, kGreen, 255); // no blue: background
    set(b, 3, 0, kRed, 255);
    const NucleusSearch r = findNuclei(b, kOffset, 0, 2, 8192);
    ASSERT_EQ(r.viableSeeds.size(), 1u);
    recolourViable(b, r.viableSeeds);
    EXPECT_EQ(colourAt(b, px(1, 0)), kRedPixel);
    EXPECT_EQ(get(b, 2, 0, kGreen), 0);
    EXPECT_EQ(get(b, 3, 0, kRed), 255);
}

TEST(SearchNuclei, AllForegroundIsOneViableNucleus) {
    BmpBuffer b(kWorkingSize, kWorkingSize);
    for (int64_t p = kFirstPixel; p <= b.length(); p += 4)
        b.at(p) = 200;
    const NucleusSearch r = searchAndColour(b, 90, 420, 262144);
    ASSERT_EQ(r.viableSeeds, PositionList{int32_t(kFirstPixel)});
    EXPECT_EQ(r.viablePixels[0].size(), 262143u);
    EXPECT_EQ(r.totalViableArea, 262144);
    EXPECT_EQ(r.modalSize, 50);
    EXPECT_EQ(r.viableEstimate, 5243); // 262144 / 50 = 5242.88
    for (int64_t p = kFirstPixel; p <= b.length(); p += 4)
        ASSERT_EQ(colourAt(b, p), kRedPixel);

    BmpBuffer c(kWorkingSize, kWorkingSize);
    for (int64_t p = kFirstPixel; p <= c.length(); p += 4)
        c.at(p) = 1;
    const NucleusSearch excluded = searchAndColour(c, 90, 420, 8192);
    EXPECT_TRUE(excluded.viableSeeds.empty() && excluded.smallSeeds.empty());
    EXPECT_EQ(colourAt(c, c.length() - 3), kYellowPixel);
}

TEST(ViablePercentageFormula, ReadsAsASpreadsheetFormula) {
    EXPECT_EQ(viablePercentageFormula(12, 3), "=(12/(12+3))*100");
    EXPECT_EQ(viablePercentageFormula(0, 0), "=(0/(0+0))*100");
    EXPECT_EQ(viablePercentageFormula(0, 4), "=(0/(0+4))*100");
}

// The same areas, classes and figures; each area's pixels as a set.
void expectSameSearch(const NucleusSearch& f, const NucleusSearch& p) {
    ASSERT_EQ(f.viableSeeds, p.viableSeeds);
    ASSERT_EQ(sorted(f.viablePixels), sorted(p.viablePixels));
    ASSERT_EQ(f.smallSeeds, p.smallSeeds);
    ASSERT_EQ(sorted(f.smallPixels), sorted(p.smallPixels));
    ASSERT_EQ(f.totalViableArea, p.totalViableArea);
    ASSERT_EQ(f.modalSize, p.modalSize);
    ASSERT_EQ(f.viableEstimate, p.viableEstimate);
}

TEST(SearchNuclei, MatchesThePlainRulesOnRandomPictures) {
    struct Limits {
        int nucMin, nucDiscrim, nucMax;
    };
    const Limits limits[] = {{90, 420, 8192}, {0, 1, 8192}, {2, 5, 40}, {1, 100, 262144}};
    for (const uint32_t seed : {11u, 12u, 13u}) {
        for (const double chance : {0.2, 0.45, 0.6, 0.9}) {
            for (const Limits& l : limits) {
                const BmpBuffer input = randomPicture(seed, chance, 0.4);
                BmpBuffer fast = input, plain = input;
                const NucleusSearch f = findNuclei(fast, kOffset, l.nucMin, l.nucDiscrim, l.nucMax);
                const NucleusSearch p = plainSearch(plain, kOffset, l.nucMin, l.nucDiscrim, l.nucMax);
                ASSERT_EQ(fast, plain);
                ASSERT_NO_FATAL_FAILURE(expectSameSearch(f, p));
                recolourSmallAreas(fast, f.smallSeeds);
                recolourViable(fast, f.viableSeeds);
                plainRecolour(plain, p.smallSeeds, kRed);
                plainRecolour(plain, p.viableSeeds, kGreen);
                ASSERT_EQ(fast, plain) << "seed " << seed << ", chance " << chance;
                // The search and recolouring on a copy, made in a buffer of the same size
                // with other bytes and in one without memory, leaves the same copy and
                // finds the same.
                BmpBuffer stale = randomPicture(seed + 100, 0.5, 0.5), none;
                for (BmpBuffer* work : {&stale, &none}) {
                    const NucleusSearch c =
                        findAndColourNuclei(input, *work, kOffset, l.nucMin, l.nucDiscrim, l.nucMax);
                    ASSERT_EQ(*work, fast);
                    ASSERT_EQ(c.viablePixels, f.viablePixels);
                    ASSERT_EQ(c.smallPixels, f.smallPixels);
                    ASSERT_EQ(c.viableEstimate, f.viableEstimate);
                }
                ASSERT_EQ(input, randomPicture(seed, chance, 0.4)) << "the blue display was changed";
            }
        }
    }
}

// The areas reach below a pixel-data offset above the header (down to the header) and
// wrap at row ends in buffers of any shape, as the fill does.
TEST(SearchNuclei, MatchesThePlainRulesAtOtherOffsetsAndShapes) {
    struct Shape {
        int width, height;
        int64_t offset;
    };
    const Shape shapes[] = {{kWorkingSize, 40, kOffset + kRowBytes}, {kWorkingSize, 40, kOffset + 4 * 37},
                            {7, 5, kOffset}, {1, 1, kOffset}, {700, 9, kOffset + 8}};
    for (const Shape& shape : shapes) {
        for (const uint32_t seed : {31u, 32u}) {
            BmpBuffer input(shape.width, shape.height);
            std::mt19937 gen(seed);
            for (int64_t p = kFirstPixel; p <= input.length(); ++p)
                input.at(p) = gen() % 3 == 0 ? 0 : (gen() % 4 == 0 ? 255 : static_cast<uint8_t>(gen()));
            // The first two pixels white, and past an offset reached only from above the
            // second.
            for (const int64_t p : {kFirstPixel, kFirstPixel + 4, kFirstPixel + kRowBytes, kFirstPixel + kRowBytes + 4})
                if (p <= input.length())
                    input.at(p) = p == kFirstPixel + kRowBytes ? 0 : 255;
            BmpBuffer fast = input, plain = input;
            const NucleusSearch f = findNuclei(fast, shape.offset, 0, 3, 100000);
            const NucleusSearch p = plainSearch(plain, shape.offset, 0, 3, 100000);
            SCOPED_TRACE(std::to_string(shape.width) + " x " + std::to_string(shape.height) + " from " +
                         std::to_string(shape.offset));
            ASSERT_EQ(fast, plain);
            ASSERT_NO_FATAL_FAILURE(expectSameSearch(f, p));
        }
    }
}

// Red and green bytes as a rendered blue display has them: 0 everywhere.
BmpBuffer lanesCleared(BmpBuffer b) {
    for (int64_t p = kFirstPixel; p + 2 <= b.length(); p += 4)
        b.at(p + 1) = b.at(p + 2) = 0;
    return b;
}

// The first background pixel right after a blue one gets a green byte of 255, so that a
// recolouring fill of the area before it leaks into it.
BmpBuffer strayGreenAfterBlue(BmpBuffer b) {
    for (int64_t p = kFirstPixel + 4; p <= b.length(); p += 4)
        if (b.at(p) == 0 && b.at(p - 4) != 0) {
            b.at(p + 1) = 255;
            break;
        }
    return b;
}

// The search and both recolourings in one call, against the three calls it stands for:
// from the pixel lists where the red and green bytes of 255 lie only on blue pixels, by
// the fills where a stray 255 lets a fill leak into the background (found in the four-
// pixel steps and in the last pixels), in work buffers of the same size with other bytes
// and without memory.
TEST(FindAndColourNuclei, LeavesWhatTheSearchAndBothRecolouringsLeave) {
    struct Case {
        std::string name;
        BmpBuffer blue;
        int nucMin, nucDiscrim, nucMax;
    };
    std::vector<Case> cases;
    for (const uint32_t seed : {21u, 22u}) {
        for (const double chance : {0.2, 0.45, 0.6}) {
            const std::string at = " " + std::to_string(seed) + "/" + std::to_string(chance);
            const BmpBuffer strays = randomPicture(seed, chance, 0.4);
            cases.push_back({"strays everywhere" + at, strays, 2, 5, 40});
            cases.push_back({"lanes cleared" + at, lanesCleared(strays), 2, 5, 40});
            cases.push_back({"lanes cleared, default limits" + at, lanesCleared(strays), 90, 420, 8192});
            cases.push_back({"one stray green" + at, strayGreenAfterBlue(lanesCleared(strays)), 0, 1, 262144});
        }
    }
    // Seven pixels: four in the four-pixel steps, three after them; a nucleus at 4 and 5
    // and a stray green 255 beside it at 6, or at 3 before it, or none.
    BmpBuffer tail(7, 1);
    for (const int64_t p : {kFirstPixel + 16, kFirstPixel + 20})
        tail.at(p) = 200;
    BmpBuffer strayInTail = tail, strayInSteps = tail;
    strayInTail.at(kFirstPixel + 24 + 1) = 255;
    strayInSteps.at(kFirstPixel + 12 + 1) = 255;
    cases.push_back({"seven pixels", tail, 0, 2, 10});
    cases.push_back({"seven pixels, stray in the last ones", strayInTail, 0, 2, 10});
    cases.push_back({"seven pixels, stray in the steps", strayInSteps, 0, 2, 10});
    cases.push_back({"seven pixels, small area, stray in the last ones", strayInTail, 0, 3, 10});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpBuffer expected = c.blue;
        NucleusSearch e = findNuclei(expected, kOffset, c.nucMin, c.nucDiscrim, c.nucMax);
        recolourSmallAreas(expected, e.smallSeeds);
        recolourViable(expected, e.viableSeeds);
        BmpBuffer stale = c.blue, none;
        for (int64_t p = kFirstPixel; p <= stale.length(); ++p)
            stale.at(p) = static_cast<uint8_t>(p * 7);
        for (BmpBuffer* work : {&stale, &none}) {
            const NucleusSearch r = findAndColourNuclei(c.blue, *work, kOffset, c.nucMin, c.nucDiscrim, c.nucMax);
            ASSERT_EQ(*work, expected);
            ASSERT_EQ(r.viableSeeds, e.viableSeeds);
            ASSERT_EQ(r.viablePixels, e.viablePixels);
            ASSERT_EQ(r.smallSeeds, e.smallSeeds);
            ASSERT_EQ(r.smallPixels, e.smallPixels);
            ASSERT_EQ(r.totalViableArea, e.totalViableArea);
            ASSERT_EQ(r.modalSize, e.modalSize);
            ASSERT_EQ(r.viableEstimate, e.viableEstimate);
        }
    }
    const BmpBuffer b(4, 4);
    BmpBuffer same = b;
    EXPECT_THROW(findAndColourNuclei(same, same, kOffset, 0, 1, 10), std::invalid_argument);
}

TEST(SearchNuclei, RejectsAnOffsetThatSplitsPixels) {
    BmpBuffer b(kWorkingSize, 1);
    EXPECT_THROW(findNuclei(b, 53, 90, 420, 8192), std::invalid_argument);
    EXPECT_THROW(findNuclei(b, 56, 90, 420, 8192), std::invalid_argument);
}

} // namespace
} // namespace uptake::testing
