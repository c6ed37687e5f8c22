// The search, masking and counts as the blue chain runs them, on prepared displays.
#include <gtest/gtest.h>

#include "analysis/counts.h"
#include "analysis/workbench.h"
#include "pictures.h"
#include "pipeline/errors.h"

namespace uptake::testing {
namespace {

Workbench prepared() {
    Workbench wb;
    wb.bmpoffset = kOffset;
    for (BmpBuffer* b : {&wb.images.Image1, &wb.images.Image2, &wb.images.Image3, &wb.images.Image4,
                         &wb.images.Image5, &wb.images.Image6, &wb.images.Image7, &wb.images.Image8})
        *b = BmpBuffer(kWorkingSize, kWorkingSize);
    return wb;
}

RowFigures oldRow() {
    RowFigures r;
    for (std::string* t : {&r.nuctxt, &r.alivenuctxt, &r.celgrntxt, &r.neurgrntxt, &r.celredtxt, &r.neurredtxt,
                           &r.neurareatxt, &r.neurredPNtxt, &r.celredinttxt, &r.neurredinttxt})
        *t = "old";
    return r;
}

void square(BmpBuffer& b, int x0, int r0, int side, Lane lane, uint8_t v) {
    for (int r = r0; r < r0 + side; ++r)
        for (int x = x0; x < x0 + side; ++x)
            set(b, x, r, lane, v);
}

TEST(LookForNucs, PictureWithoutForegroundWritesTwoFiguresOnly) {
    Workbench wb = prepared();
    set(wb.images.Image3, 4, 4, kGreen, 255); // green and red bytes alone are not foreground
    set(wb.images.Image2, 4, 4, kGreen, 255);
    const ImageSet before = wb.images;
    RowFigures row = oldRow();
    wb.LookForNucs(Settings{}, &row);
    RowFigures expected = oldRow();
    expected.nuctxt = "0";
    expected.alivenuctxt = "=(0/(0+0))*100";
    EXPECT_EQ(row, expected);
    EXPECT_EQ(wb.images.Image3, before.Image3); // the blue display keeps what the chain drew
    EXPECT_EQ(wb.images.Image2, before.Image2);
    EXPECT_EQ(wb.runs.counts, 0);
    EXPECT_EQ(wb.nuc.nucmode, 50);
}

TEST(LookForNucs, SmallAreasAloneAreColouredButNotMasked) {
    Workbench wb = prepared();
    square(wb.images.Image3, 10, 10, 10, kBlue, 90); // 100 pixels: small at the start values
    square(wb.images.Image2, 5, 5, 30, kGreen, 99);
    const ImageSet before = wb.images;
    RowFigures row = oldRow();
    wb.LookForNucs(Settings{}, &row);
    EXPECT_EQ(row.nuctxt, "0");
    EXPECT_EQ(row.alivenuctxt, "=(0/(0+1))*100");
    EXPECT_EQ(row.celgrntxt, "old");
    EXPECT_EQ(get(wb.images.Image3, 12, 12, kGreen), 255); // lime
    EXPECT_EQ(get(wb.images.Image3, 12, 12, kRed), 0);
    EXPECT_EQ(wb.images.Image2, before.Image2);
    EXPECT_EQ(wb.runs.counts, 0);
}

// A viable nucleus of 10 pixels rounds to no nucleus: the masking and the counts run,
// the four counts are written, the first per-cell division fails, the per-cell panels
// keep their texts and the red display is not blackened.
TEST(LookForNucs, ZeroEstimateStopsAtTheFirstPerCellFigure) {
    for (const bool greenLeft : {true, false}) {
        Workbench wb = prepared();
        for (int x = 100; x < 110; ++x)
            set(wb.images.Image3, x, 50, kBlue, 255);
        set(wb.images.Image2, 300, 300, kGreen, greenLeft ? 8 : 0); // far from the nucleus
        set(wb.images.Image1, 104, 50, kRed, 77);
        const BmpBuffer redBefore = wb.images.Image1;
        Settings s;
        s.nucMin = 5;
        s.nucDiscrim = 10;
        s.blackenInRed = true;
        RowFigures row = oldRow();
        try {
            wb.LookForNucs(s, &row);
            FAIL() << "no error";
        } catch (const FloatError& e) {
            EXPECT_STREQ(e.what(), greenLeft ? kDivisionByZero : kInvalidOperation);
        }
        EXPECT_EQ(row.nuctxt, "0");
        EXPECT_EQ(row.alivenuctxt, "=(0/(0+0))*100");
        EXPECT_EQ(row.celgrntxt, "0");
        EXPECT_EQ(row.neurgrntxt, greenLeft ? "1" : "0");
        EXPECT_EQ(row.celredtxt, "1");
        EXPECT_EQ(row.neurredtxt, "0");
        for (const std::string& t : {row.neurareatxt, row.neurredPNtxt, row.celredinttxt, row.neurredinttxt})
            EXPECT_EQ(t, "old");
        EXPECT_EQ(wb.images.Image1, redBefore);
        EXPECT_EQ(get(wb.redsave, 104, 50, kRed), 0); // the masking did run
        EXPECT_EQ(wb.runs.counts, 1);
    }
}

// A small scene run through the glue and, beside it, through the plain rules in the
// order search, small areas, viable nuclei, masking, counts, blackening.
TEST(LookForNucs, FollowsThePlainOrderOfSteps) {
    for (const bool blacken : {false, true}) {
        for (const bool smallAreas : {false, true}) {
            Workbench wb = prepared();
            ImageSet& im = wb.images;
            square(im.Image3, 40, 40, 21, kBlue, 180);   // viable (441)
            square(im.Image3, 80, 40, 21, kBlue, 180);   // viable (441)
            square(im.Image3, 200, 100, 10, kBlue, 60);  // small (100)
            square(im.Image3, 300, 300, 3, kBlue, 255);  // excluded (9)
            square(im.Image3, 500, 200, 21, kBlue, 30);  // viable across the row end (441)
            square(im.Image2, 30, 30, 90, kGreen, 120);  // green round the two nuclei
            for (int x = 0; x < 512; ++x)
                set(im.Image2, x, 150, kGreen, 50);      // a neurite
            square(im.Image2, 195, 95, 20, kGreen, 70);
            square(im.Image6, 0, 0, 512, kGreen, 3);
            square(im.Image6, 30, 30, 90, kGreen, 130);
            square(im.Image1, 45, 45, 60, kRed, 210);
            for (int x = 0; x < 512; x += 3)
                set(im.Image1, x, 150, kRed, 90);
            square(im.Image5, 0, 0, 512, kRed, 11);
            const ImageSet before = im;

            Settings s;
            s.blackenInRed = blacken;
            s.smallAreas = smallAreas;
            s.nucExtra = 2;
            RowFigures row = oldRow();
            wb.LookForNucs(s, &row);

            BmpBuffer blue = before.Image3;
            const NucleusSearch nuc = plainSearch(blue, kOffset, s.nucMin, s.nucDiscrim, s.nucMax);
            ASSERT_EQ(nuc.nucpos.size(), 3u);
            ASSERT_EQ(nuc.smallpos.size(), 1u);
            plainRecolour(blue, nuc.smallpos, kRed);
            plainRecolour(blue, nuc.nucpos, kGreen);
            BmpBuffer green = before.Image2, redsave = before.Image1;
            plainMask(green, redsave, nuc, s.nucExtra, s.smallAreas, kOffset);
            const PixelCounts c = countThePixs(before.Image1, green, before.Image6, before.Image5, s.green.black, kOffset);

            EXPECT_EQ(im.Image3, blue);
            EXPECT_EQ(im.Image2, green);
            EXPECT_EQ(wb.redsave, redsave);
            EXPECT_EQ(im.Image1, blacken ? redsave : before.Image1);
            for (BmpBuffer ImageSet::*raw : {&ImageSet::Image5, &ImageSet::Image6, &ImageSet::Image7})
                EXPECT_EQ(im.*raw, before.*raw);
            EXPECT_EQ(wb.nuc.nucpos, nuc.nucpos);
            EXPECT_EQ(wb.nuc.nuccount, nuc.nuccount);

            RowFigures expected;
            expected.nuctxt = std::to_string(nuc.nuccount);
            expected.alivenuctxt = viablePercentageFormula(nuc.nuccount, 1);
            expected.celgrntxt = std::to_string(c.allGreen);
            expected.neurgrntxt = std::to_string(c.neuriteGreen);
            expected.celredtxt = std::to_string(c.red);
            expected.neurredtxt = std::to_string(c.both);
            expected.neurareatxt = std::to_string(perCell(c.neuriteGreen, nuc.nuccount));
            expected.neurredPNtxt = std::to_string(perCell(c.both, nuc.nuccount));
            expected.celredinttxt = std::to_string(perCell(c.redIntensity, nuc.nuccount));
            expected.neurredinttxt = std::to_string(perCell(c.neuriteRedIntensity, nuc.nuccount));
            EXPECT_EQ(row, expected);
            EXPECT_EQ(c.allGreen, 90 * 90); // raw green 130 inside the square, 3 elsewhere
            EXPECT_EQ(row.nuctxt, "3");     // 3 x 441 = 1323, / 450 = 2.94

            // Counting again without another search (as "Blacken in Red" does once the red
            // display is blackened) leaves out the red of the zones.
            RowFigures again = row;
            wb.CountThePixs(s, &again);
            if (blacken)
                EXPECT_LT(std::stoll(again.celredtxt), std::stoll(row.celredtxt));
            else
                EXPECT_EQ(again, row);
        }
    }
}

TEST(LookForNucs, RunsWithoutARow) {
    Workbench wb = prepared();
    square(wb.images.Image3, 40, 40, 21, kBlue, 180);
    wb.LookForNucs(Settings{}, nullptr);
    EXPECT_EQ(wb.nuc.nuccount, 1);
    EXPECT_EQ(wb.runs.counts, 1);
}

TEST(CountThePixs, ThresholdIsTheGreenBlackPoint) {
    Workbench wb = prepared();
    set(wb.images.Image6, 1, 1, kGreen, 100);
    set(wb.images.Image6, 2, 1, kGreen, 101);
    wb.nuc.nuccount = 1;
    Settings s;
    s.green.black = 100;
    s.red.black = 0;
    RowFigures row;
    wb.CountThePixs(s, &row);
    EXPECT_EQ(row.celgrntxt, "1");
}

TEST(LookForNucs, AllForegroundPicture) {
    for (const int nucMax : {8192, 262144}) {
        Workbench wb = prepared();
        square(wb.images.Image3, 0, 0, 512, kBlue, 255);
        square(wb.images.Image2, 0, 0, 512, kGreen, 255);
        square(wb.images.Image1, 0, 0, 512, kRed, 255);
        const ImageSet before = wb.images;
        Settings s;
        s.nucMax = nucMax;
        s.blackenInRed = true;
        RowFigures row = oldRow();
        wb.LookForNucs(s, &row);
        if (nucMax == 8192) { // one excluded area of 262,144 pixels: nothing stored back
            EXPECT_EQ(row.nuctxt, "0");
            EXPECT_EQ(wb.images.Image3, before.Image3);
            EXPECT_EQ(wb.images.Image2, before.Image2);
            continue;
        }
        EXPECT_EQ(row.nuctxt, "5243"); // 262144 / 50 = 5242.88
        EXPECT_EQ(row.neurgrntxt, "0"); // the seed pixel too: the first pass takes it
        EXPECT_EQ(row.celredtxt, "262144");
        EXPECT_EQ(row.neurareatxt, "0");
        for (int64_t p = kFirstPixel; p <= wb.images.Image1.length(); p += 4)
            ASSERT_EQ(wb.images.Image1.at(p + kRed), 0);
        EXPECT_EQ(get(wb.images.Image3, 511, 511, kRed), 255);
        EXPECT_EQ(get(wb.images.Image3, 511, 511, kGreen), 0);
    }
}

} // namespace
} // namespace uptake::testing
