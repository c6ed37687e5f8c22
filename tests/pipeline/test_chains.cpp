// The three channel chains run through the workbench: what each rebuilds, and that a
// flat curve stops a chain before it changes anything on show.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "analysis/workbench.h"
#include "tests/pipeline/plain_rules.h"
#include "pipeline/errors.h"
#include "pipeline/render.h"
#include "pipeline/transfer.h"

namespace uptake {
using uptake::plain::plainCombi;
using uptake::plain::plainRender;

namespace {

// A working-size picture with some structure: smooth gradients per channel plus noise
// (fixed seed), so every table entry is met.
BmpBuffer syntheticPicture() {
    BmpBuffer b(kWorkingSize, kWorkingSize);
    std::mt19937 rng(4242);
    for (int r = 0; r < kWorkingSize; ++r)
        for (int x = 0; x < kWorkingSize; ++x) {
            const int64_t p = b.pixelPosition(x, r);
            b.at(p) = static_cast<uint8_t>((x + rng() % 16) & 0xFF);
            b.at(p + 1) = static_cast<uint8_t>((r + rng() % 16) & 0xFF);
            b.at(p + 2) = static_cast<uint8_t>(((x + r) / 2 + rng() % 16) & 0xFF);
            b.at(p + 3) = 255;
        }
    return b;
}

Canvas curveOf(const CurveSettings& c) {
    Canvas img;
    drawCurve(img, transferTable(c), c.black, c.full);
    return img;
}

void expectShown(const Workbench& wb, const Settings& s) {
    const ImageSet& im = wb.images;
    EXPECT_EQ(im.Image1, plainRender(im.Image5, transferTable(s.red), Channel::Red));
    EXPECT_EQ(im.Image2, plainRender(im.Image6, transferTable(s.green), Channel::Green));
    EXPECT_EQ(im.Image3, plainRender(im.Image7, transferTable(s.blue), Channel::Blue));
    EXPECT_EQ(im.Image4, plainCombi(im.Image1, im.Image2, im.Image3));
    EXPECT_EQ(im.Image9, curveOf(s.red));
    EXPECT_EQ(im.Image10, curveOf(s.green));
    EXPECT_EQ(im.Image11, curveOf(s.blue));
}

TEST(Chains, LoadRendersEveryDisplayCurveAndComposite) {
    Workbench wb;
    const Settings s;
    wb.LoadDecoded(syntheticPicture(), s, nullptr);
    ASSERT_EQ(wb.bmpoffset, 54);
    expectShown(wb, s);
    EXPECT_EQ(wb.runs.red, 1);
    EXPECT_EQ(wb.runs.green, 2); // its own chain and again inside the blue one
    EXPECT_EQ(wb.runs.blue, 1);
    EXPECT_EQ(wb.runs.search, 0);
}

TEST(Chains, ChangingASettingAndBackRendersTheSameDisplay) {
    Workbench wb;
    Settings s;
    wb.LoadDecoded(syntheticPicture(), s, nullptr);
    const BmpBuffer red0 = wb.images.Image1, comp0 = wb.images.Image4;
    const Canvas curve0 = wb.images.Image9;

    s.red = {40, 180, true, true, false, false};
    wb.adjustRED(s);
    expectShown(wb, s);
    EXPECT_NE(wb.images.Image1, red0);

    s.red = Settings{}.red;
    wb.adjustRED(s);
    EXPECT_EQ(wb.images.Image1, red0);
    EXPECT_EQ(wb.images.Image4, comp0);
    EXPECT_EQ(wb.images.Image9, curve0);
}

// A flat curve in one group ("Sq." on, black 4, full 11): the chain fails with the
// division-by-zero error and leaves that display, the composite and every curve as they
// were; the blue chain does not go on to the green chain.
struct FailCase {
    const char* name;
    Channel channel;
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class FlatCurveChain : public testing::TestWithParam<FailCase> {};

TEST_P(FlatCurveChain, LeavesWhatIsOnShow) {
    Workbench wb;
    Settings s;
    wb.LoadDecoded(syntheticPicture(), s, nullptr);
    // Move every channel first so the failing one has something to keep.
    s.red = {30, 200, true, false, false, false};
    s.green = {20, 220, false, true, false, false};
    s.blue = {10, 90, true, false, false, true};
    wb.adjustRED(s);
    wb.adjustBLUE(s, nullptr);
    expectShown(wb, s);

    const ImageSet before = wb.images;
    const Workbench::Runs runsBefore = wb.runs;
    Settings failing = s;
    const CurveSettings flat{4, 11, false, true, false, false};
    // A green change that must not show: the blue chain stops before the green one.
    failing.green = {100, 101, true, false, false, false};
    try {
        switch (GetParam().channel) {
        case Channel::Red:
            failing.red = flat;
            wb.adjustRED(failing);
            break;
        case Channel::Green:
            failing.green = flat;
            wb.adjustGREEN(failing);
            break;
        case Channel::Blue:
            failing.blue = flat;
            wb.adjustBLUE(failing, nullptr);
            break;
        }
        FAIL() << "no error";
    } catch (const FloatError& e) {
        EXPECT_STREQ(e.what(), kDivisionByZero);
    }
    const ImageSet& after = wb.images;
    EXPECT_EQ(after.Image1, before.Image1);
    EXPECT_EQ(after.Image2, before.Image2);
    EXPECT_EQ(after.Image3, before.Image3);
    EXPECT_EQ(after.Image4, before.Image4);
    EXPECT_EQ(after.Image5, before.Image5);
    EXPECT_EQ(after.Image6, before.Image6);
    EXPECT_EQ(after.Image7, before.Image7);
    EXPECT_EQ(after.Image9, before.Image9);
    EXPECT_EQ(after.Image10, before.Image10);
    EXPECT_EQ(after.Image11, before.Image11);
    if (GetParam().channel == Channel::Blue) {
        EXPECT_EQ(wb.runs.green, runsBefore.green);
    }
    EXPECT_EQ(wb.runs.search, 0);
}

INSTANTIATE_TEST_SUITE_P(Chains, FlatCurveChain,
                         testing::Values(FailCase{"Red", Channel::Red}, FailCase{"Green", Channel::Green},
                                         FailCase{"Blue", Channel::Blue}),
                         [](const testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

} // namespace
} // namespace uptake
