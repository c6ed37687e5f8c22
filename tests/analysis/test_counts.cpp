// Pixel counts and the per-cell figures.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "analysis/counts.h"
#include "pictures.h"
#include "pipeline/errors.h"

namespace uptake::testing {
namespace {

// Four working buffers of one height, each 512 wide; count() tallies them at the given threshold
// with the pixel data taken to start after the header (kOffset).
struct Buffers {
    BmpBuffer red, green, rawGreen, rawRed;
    explicit Buffers(int height)
        : red(kWorkingSize, height), green(kWorkingSize, height), rawGreen(kWorkingSize, height),
          rawRed(kWorkingSize, height) {}
    PixelCounts count(int threshold) const { return tallyPixels(red, green, rawGreen, rawRed, threshold, kOffset); }
};

// One pixel per case: display green, display red, raw green, raw red.
struct PixelCase {
    const char* name;
    uint8_t green, red, rawGreen, rawRed;
    PixelCounts expected; // with threshold 4
};
// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class CountOnePixel : public ::testing::TestWithParam<PixelCase> {};

// Each case writes its four bytes at pixel (7, 1), each buffer in the lane it is read in: green
// for display and raw green, red for display and raw red.
TEST_P(CountOnePixel, EntersTheRightSums) {
    const PixelCase& c = GetParam();
    Buffers b(2);
    set(b.green, 7, 1, kGreen, c.green);
    set(b.red, 7, 1, kRed, c.red);
    set(b.rawGreen, 7, 1, kGreen, c.rawGreen);
    set(b.rawRed, 7, 1, kRed, c.rawRed);
    // Bytes of other lanes are never read.
    set(b.green, 8, 1, kRed, 255);
    set(b.red, 8, 1, kGreen, 255);
    set(b.rawGreen, 8, 1, kBlue, 255);
    set(b.rawRed, 8, 1, kGreen, 255);
    // Traced at threshold 4: raw green counts only above it (4 no, 5 yes). A display green byte
    // other than 0 counts as neurite green. A display red byte other than 0 counts as red and adds
    // the raw red byte to redIntensity. When green is set as well, it also counts in both and
    // neuriteRedIntensity.
    EXPECT_EQ(b.count(4), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CountOnePixel,
    ::testing::Values(
        //          name              green red rawG rawR   allG neurG red both redInt neurRedInt
        PixelCase{"raw_green_at_threshold", 0, 0, 4, 0, {0, 0, 0, 0, 0, 0}},
        PixelCase{"raw_green_above_threshold", 0, 0, 5, 0, {1, 0, 0, 0, 0, 0}},
        PixelCase{"red_outside_neurites", 0, 3, 0, 90, {0, 0, 1, 0, 90, 0}},
        PixelCase{"green_without_red", 1, 0, 0, 90, {0, 1, 0, 0, 0, 0}},
        PixelCase{"red_in_neurites", 200, 1, 255, 17, {1, 1, 1, 1, 17, 17}},
        PixelCase{"red_display_with_raw_red_zero", 0, 255, 0, 0, {0, 0, 1, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first pixel and the last one (length - 3) get green and red bytes of 255 in every buffer, so
// every sum sees both ends of the sweep.
TEST(CountThePixs, SweepsFirstAndLastPixel) {
    Buffers b(2);
    for (BmpBuffer* buf : {&b.green, &b.red, &b.rawGreen, &b.rawRed})
        for (const int64_t p : {kFirstPixel, b.red.length() - 3})
            buf->at(p + 1) = buf->at(p + 2) = 255;
    const PixelCounts c = b.count(254);
    // At threshold 254 each pixel counts in each sum, and the intensities are 2 x 255 = 510.
    EXPECT_EQ(c, (PixelCounts{2, 2, 2, 2, 510, 510}));
    // At 255 a raw green byte of 255 no longer exceeds the threshold.
    EXPECT_EQ(b.count(255).allGreen, 0);
}

TEST(CountThePixs, MatchesThePlainSweepsOnRandomPictures) {
    for (const uint32_t seed : {31u, 32u}) {
        Buffers b(kWorkingSize);
        b.red = randomPicture(seed, 0.3, 0.2);
        b.green = randomPicture(seed + 1, 0.3, 0.2);
        b.rawGreen = randomPicture(seed + 2, 0.3, 0.2);
        b.rawRed = randomPicture(seed + 3, 0.3, 0.2);
        for (const int threshold : {0, 4, 128, 254}) {
            PixelCounts plain;
            // kOffset + 2 is the green byte of the first pixel; red bytes are read one position
            // further, at p + 1.
            for (int64_t p = kOffset + 2; p <= b.red.length(); p += 4)
                if (b.rawGreen.at(p) > threshold)
                    ++plain.allGreen;
            // The neurite sums are a subset of the red sums: red counts with or without green.
            for (int64_t p = kOffset + 2; p <= b.red.length(); p += 4) {
                const int gg = b.green.at(p), r = b.red.at(p + 1), v = b.rawRed.at(p + 1);
                if (gg != 0) {
                    ++plain.neuriteGreen;
                    if (r != 0) {
                        ++plain.red;
                        ++plain.both;
                        plain.redIntensity += v;
                        plain.neuriteRedIntensity += v;
                    }
                } else if (r != 0) {
                    ++plain.red;
                    plain.redIntensity += v;
                }
            }
            EXPECT_EQ(b.count(threshold), plain) << "seed " << seed << ", threshold " << threshold;
        }
    }
}

TEST(CountThePixs, RejectsBuffersOfDifferentLengths) {
    Buffers b(2);
    // A buffer one row taller is refused rather than swept out of step.
    b.rawRed = BmpBuffer(kWorkingSize, 3);
    EXPECT_THROW(b.count(4), std::invalid_argument);
}

TEST(PerCell, RoundsHalfUp) {
    struct Case {
        int64_t quantity;
        int viableEstimate;
        int64_t expected;
    };
    // Rounding is half up on quantity / estimate: 15/10 = 1.5 gives 2, 1/2 gives 1, 1/3 gives 0.
    // The last two cases lie past 2^53, where a double would lose the final unit.
    const Case cases[] = {
        {15, 10, 2}, {14, 10, 1}, {25, 10, 3}, {10, 3, 3}, {11, 3, 4}, {0, 7, 0}, {1, 2, 1}, {1, 3, 0},
        {66846720, 7, 9549531},                       // 255 x 512 x 512 / 7 = 9549531.43
        {9007199254740993, 1, 9007199254740993},       // 2^53 + 1: beyond a double's mantissa
        {9007199254740993, 2, 4503599627370497},       // ... .5 rounds up
    };
    for (const Case& c : cases)
        EXPECT_EQ(perCell(c.quantity, c.viableEstimate), c.expected) << c.quantity << " / " << c.viableEstimate;
}

// With no nuclei the error text tells x/0 (division by zero) apart from 0/0 (invalid operation),
// the same two cases IEEE floating point keeps apart.
TEST(PerCell, ZeroNucleiFailsLikeTheFloatingPointUnit) {
    try {
        perCell(5, 0);
        FAIL() << "no error";
    } catch (const FloatError& e) {
        EXPECT_STREQ(e.what(), kDivisionByZero);
    }
    try {
        perCell(0, 0);
        FAIL() << "no error";
    } catch (const FloatError& e) {
        EXPECT_STREQ(e.what(), kInvalidOperation);
    }
}

} // namespace
} // namespace uptake::testing
