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
    EXPECT_EQ(im.redDisplay, plainRender(im.rawRed, transferTable(s.red), Channel::Red));
    EXPECT_EQ(im.greenDisplay, plainRender(im.rawGreen, transferTable(s.green), Channel::Green));
    EXPECT_EQ(im.blueDisplay, plainRender(im.rawBlue, transferTable(s.blue), Channel::Blue));
    EXPECT_EQ(im.composite, plainCombi(im.redDisplay, im.greenDisplay, im.blueDisplay));
    EXPECT_EQ(im.redCurve, curveOf(s.red));
    EXPECT_EQ(im.greenCurve, curveOf(s.green));
    EXPECT_EQ(im.blueCurve, curveOf(s.blue));
}

TEST(Chains, LoadRendersEveryDisplayCurveAndComposite) {
    Workbench wb;
    const Settings s;
    wb.analysePicture(syntheticPicture(), s, nullptr);
    ASSERT_EQ(wb.pixelOffset, 54);
    expectShown(wb, s);
    EXPECT_EQ(wb.runs.red, 1);
    EXPECT_EQ(wb.runs.green, 2); // its own chain and again inside the blue one
    EXPECT_EQ(wb.runs.blue, 1);
    EXPECT_EQ(wb.runs.search, 0);
}

TEST(Chains, ChangingASettingAndBackRendersTheSameDisplay) {
    Workbench wb;
    Settings s;
    wb.analysePicture(syntheticPicture(), s, nullptr);
    const BmpBuffer red0 = wb.images.redDisplay, comp0 = wb.images.composite;
    const Canvas curve0 = wb.images.redCurve;

    s.red = {40, 180, true, true, false, false};
    wb.renderRed(s);
    expectShown(wb, s);
    EXPECT_NE(wb.images.redDisplay, red0);

    s.red = Settings{}.red;
    wb.renderRed(s);
    EXPECT_EQ(wb.images.redDisplay, red0);
    EXPECT_EQ(wb.images.composite, comp0);
    EXPECT_EQ(wb.images.redCurve, curve0);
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
    wb.analysePicture(syntheticPicture(), s, nullptr);
    // Move every channel first so the failing one has something to keep.
    s.red = {30, 200, true, false, false, false};
    s.green = {20, 220, false, true, false, false};
    s.blue = {10, 90, true, false, false, true};
    wb.renderRed(s);
    wb.renderBlue(s, nullptr);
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
            wb.renderRed(failing);
            break;
        case Channel::Green:
            failing.green = flat;
            wb.renderGreen(failing);
            break;
        case Channel::Blue:
            failing.blue = flat;
            wb.renderBlue(failing, nullptr);
            break;
        }
        FAIL() << "no error";
    } catch (const FloatError& e) {
        EXPECT_STREQ(e.what(), kDivisionByZero);
    }
    const ImageSet& after = wb.images;
    EXPECT_EQ(after.redDisplay, before.redDisplay);
    EXPECT_EQ(after.greenDisplay, before.greenDisplay);
    EXPECT_EQ(after.blueDisplay, before.blueDisplay);
    EXPECT_EQ(after.composite, before.composite);
    EXPECT_EQ(after.rawRed, before.rawRed);
    EXPECT_EQ(after.rawGreen, before.rawGreen);
    EXPECT_EQ(after.rawBlue, before.rawBlue);
    EXPECT_EQ(after.redCurve, before.redCurve);
    EXPECT_EQ(after.greenCurve, before.greenCurve);
    EXPECT_EQ(after.blueCurve, before.blueCurve);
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
