// The search, masking and counts as the blue chain runs them, on prepared displays.
#include <gtest/gtest.h>

#include "analysis/counts.h"
#include "analysis/workbench.h"
#include "pictures.h"
#include "pipeline/errors.h"
#include "pipeline/picture.h"

#include <string>

namespace uptake::testing {
namespace {

Workbench prepared() {
    Workbench wb;
    wb.pixelOffset = kOffset;
    for (BmpBuffer* b : {&wb.images.redDisplay, &wb.images.greenDisplay, &wb.images.blueDisplay, &wb.images.composite,
                         &wb.images.rawRed, &wb.images.rawGreen, &wb.images.rawBlue, &wb.images.picture})
        *b = BmpBuffer(kWorkingSize, kWorkingSize);
    return wb;
}

// The texts a row's value panels show, by the panels' names.
struct RowTexts {
    std::string nuctxt, alivenuctxt, celgrntxt, neurgrntxt, celredtxt, neurredtxt, neurareatxt, neurredPNtxt,
        celredinttxt, neurredinttxt;
    friend bool operator==(const RowTexts&, const RowTexts&) = default;
};
void PrintTo(const RowTexts& r, std::ostream* os) {
    *os << r.nuctxt << " | " << r.alivenuctxt << " | " << r.celgrntxt << " | " << r.neurgrntxt << " | "
        << r.neurareatxt << " | " << r.celredtxt << " | " << r.neurredtxt << " | " << r.neurredPNtxt << " | "
        << r.celredinttxt << " | " << r.neurredinttxt;
}

RowTexts texts(const Figures& f) {
    return {figureText(f, Figure::ViableNuclei),         figureText(f, Figure::PercentViable),
            figureText(f, Figure::GreenPixels),          figureText(f, Figure::NeuriteGreenPixels),
            figureText(f, Figure::RedPixels),            figureText(f, Figure::RedInNeurites),
            figureText(f, Figure::NeuriteAreaPerCell),   figureText(f, Figure::RedInNeuritesPerCell),
            figureText(f, Figure::RedIntensityPerCell),  figureText(f, Figure::NeuriteRedIntensityPerCell)};
}

// Figures a row held before: every count 4711 (shown "4711"), so a figure the analysis
// leaves alone is told from one it wrote.
const std::string kOld = "4711";
Figures oldRow() {
    Figures f;
    for (auto& c : f.counts)
        c = 4711;
    f.share = Figures::ViableShare{4711, 0};
    return f;
}

void square(BmpBuffer& b, int x0, int r0, int side, Lane lane, uint8_t v) {
    for (int r = r0; r < r0 + side; ++r)
        for (int x = x0; x < x0 + side; ++x)
            set(b, x, r, lane, v);
}

TEST(LookForNucs, PictureWithoutForegroundWritesTwoFiguresOnly) {
    Workbench wb = prepared();
    set(wb.images.blueDisplay, 4, 4, kGreen, 255); // green and red bytes alone are not foreground
    set(wb.images.greenDisplay, 4, 4, kGreen, 255);
    const ImageSet before = wb.images;
    Figures row = oldRow();
    wb.searchNuclei(Settings{}, &row);
    RowTexts expected = texts(oldRow());
    expected.nuctxt = "0";
    expected.alivenuctxt = "=(0/(0+0))*100";
    EXPECT_EQ(texts(row), expected);
    EXPECT_EQ(wb.images.blueDisplay, before.blueDisplay); // the blue display keeps what the chain drew
    EXPECT_EQ(wb.images.greenDisplay, before.greenDisplay);
    EXPECT_EQ(wb.runs.counts, 0);
    EXPECT_EQ(wb.nuclei.modalSize, 50);
}

TEST(LookForNucs, SmallAreasAloneAreColouredButNotMasked) {
    Workbench wb = prepared();
    square(wb.images.blueDisplay, 10, 10, 10, kBlue, 90); // 100 pixels: small at the start values
    square(wb.images.greenDisplay, 5, 5, 30, kGreen, 99);
    const ImageSet before = wb.images;
    Figures row = oldRow();
    wb.searchNuclei(Settings{}, &row);
    EXPECT_EQ(texts(row).nuctxt, "0");
    EXPECT_EQ(texts(row).alivenuctxt, "=(0/(0+1))*100");
    EXPECT_EQ(texts(row).celgrntxt, kOld);
    EXPECT_EQ(get(wb.images.blueDisplay, 12, 12, kGreen), 255); // lime
    EXPECT_EQ(get(wb.images.blueDisplay, 12, 12, kRed), 0);
    EXPECT_EQ(wb.images.greenDisplay, before.greenDisplay);
    EXPECT_EQ(wb.runs.counts, 0);
}

// A viable nucleus of 10 pixels rounds to no nucleus: the masking and the counts run,
// the four counts are written, the first per-cell division fails, the per-cell panels
// keep their texts and the red display is not blackened.
TEST(LookForNucs, ZeroEstimateStopsAtTheFirstPerCellFigure) {
    for (const bool greenLeft : {true, false}) {
        Workbench wb = prepared();
        for (int x = 100; x < 110; ++x)
            set(wb.images.blueDisplay, x, 50, kBlue, 255);
        set(wb.images.greenDisplay, 300, 300, kGreen, greenLeft ? 8 : 0); // far from the nucleus
        set(wb.images.redDisplay, 104, 50, kRed, 77);
        const BmpBuffer redBefore = wb.images.redDisplay;
        Settings s;
        s.nucMin = 5;
        s.nucDiscrim = 10;
        s.blackenInRed = true;
        Figures row = oldRow();
        try {
            wb.searchNuclei(s, &row);
            FAIL() << "no error";
        } catch (const FloatError& e) {
            EXPECT_STREQ(e.what(), greenLeft ? kDivisionByZero : kInvalidOperation);
        }
        EXPECT_EQ(texts(row).nuctxt, "0");
        EXPECT_EQ(texts(row).alivenuctxt, "=(0/(0+0))*100");
        EXPECT_EQ(texts(row).celgrntxt, "0");
        EXPECT_EQ(texts(row).neurgrntxt, greenLeft ? "1" : "0");
        EXPECT_EQ(texts(row).celredtxt, "1");
        EXPECT_EQ(texts(row).neurredtxt, "0");
        const RowTexts t = texts(row);
        for (const std::string& perCellText : {t.neurareatxt, t.neurredPNtxt, t.celredinttxt, t.neurredinttxt})
            EXPECT_EQ(perCellText, kOld);
        EXPECT_EQ(wb.images.redDisplay, redBefore);
        EXPECT_EQ(get(wb.redBlanked, 104, 50, kRed), 0); // the masking did run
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
            square(im.blueDisplay, 40, 40, 21, kBlue, 180);   // viable (441)
            square(im.blueDisplay, 80, 40, 21, kBlue, 180);   // viable (441)
            square(im.blueDisplay, 200, 100, 10, kBlue, 60);  // small (100)
            square(im.blueDisplay, 300, 300, 3, kBlue, 255);  // excluded (9)
            square(im.blueDisplay, 500, 200, 21, kBlue, 30);  // viable across the row end (441)
            square(im.greenDisplay, 30, 30, 90, kGreen, 120);  // green round the two nuclei
            for (int x = 0; x < 512; ++x)
                set(im.greenDisplay, x, 150, kGreen, 50);      // a neurite
            square(im.greenDisplay, 195, 95, 20, kGreen, 70);
            square(im.rawGreen, 0, 0, 512, kGreen, 3);
            square(im.rawGreen, 30, 30, 90, kGreen, 130);
            square(im.redDisplay, 45, 45, 60, kRed, 210);
            for (int x = 0; x < 512; x += 3)
                set(im.redDisplay, x, 150, kRed, 90);
            square(im.rawRed, 0, 0, 512, kRed, 11);
            const ImageSet before = im;

            Settings s;
            s.blackenInRed = blacken;
            s.smallAreas = smallAreas;
            s.nucExtra = 2;
            Figures row = oldRow();
            wb.searchNuclei(s, &row);

            BmpBuffer blue = before.blueDisplay;
            const NucleusSearch nuc = plainSearch(blue, kOffset, s.nucMin, s.nucDiscrim, s.nucMax);
            ASSERT_EQ(nuc.viableSeeds.size(), 3u);
            ASSERT_EQ(nuc.smallSeeds.size(), 1u);
            plainRecolour(blue, nuc.smallSeeds, kRed);
            plainRecolour(blue, nuc.viableSeeds, kGreen);
            BmpBuffer green = before.greenDisplay, redBlanked = before.redDisplay;
            plainMask(green, redBlanked, nuc, s.nucExtra, s.smallAreas, kOffset);
            const PixelCounts c = tallyPixels(before.redDisplay, green, before.rawGreen, before.rawRed, s.green.black, kOffset);

            EXPECT_EQ(im.blueDisplay, blue);
            EXPECT_EQ(im.greenDisplay, green);
            EXPECT_EQ(wb.redBlanked, blacken ? redBlanked : BmpBuffer()); // kept only for blackening
            EXPECT_EQ(im.redDisplay, blacken ? redBlanked : before.redDisplay);
            for (BmpBuffer ImageSet::*raw : {&ImageSet::rawRed, &ImageSet::rawGreen, &ImageSet::rawBlue})
                EXPECT_EQ(im.*raw, before.*raw);
            EXPECT_EQ(wb.nuclei.viableSeeds, nuc.viableSeeds);
            EXPECT_EQ(wb.nuclei.viableEstimate, nuc.viableEstimate);

            RowTexts expected;
            expected.nuctxt = std::to_string(nuc.viableEstimate);
            expected.alivenuctxt = viablePercentageFormula(nuc.viableEstimate, 1);
            expected.celgrntxt = std::to_string(c.allGreen);
            expected.neurgrntxt = std::to_string(c.neuriteGreen);
            expected.celredtxt = std::to_string(c.red);
            expected.neurredtxt = std::to_string(c.both);
            expected.neurareatxt = std::to_string(perCell(c.neuriteGreen, nuc.viableEstimate));
            expected.neurredPNtxt = std::to_string(perCell(c.both, nuc.viableEstimate));
            expected.celredinttxt = std::to_string(perCell(c.redIntensity, nuc.viableEstimate));
            expected.neurredinttxt = std::to_string(perCell(c.neuriteRedIntensity, nuc.viableEstimate));
            EXPECT_EQ(texts(row), expected);
            EXPECT_EQ(c.allGreen, 90 * 90); // raw green 130 inside the square, 3 elsewhere
            EXPECT_EQ(texts(row).nuctxt, "3");     // 3 x 441 = 1323, / 450 = 2.94

            // Counting again without another search (as "Blacken in Red" does once the red
            // display is blackened) leaves out the red of the zones.
            Figures again = row;
            wb.countPixels(s, &again);
            if (blacken)
                EXPECT_LT(std::stoll(texts(again).celredtxt), std::stoll(texts(row).celredtxt));
            else
                EXPECT_EQ(again, row);
        }
    }
}

TEST(LookForNucs, RunsWithoutARow) {
    Workbench wb = prepared();
    square(wb.images.blueDisplay, 40, 40, 21, kBlue, 180);
    wb.searchNuclei(Settings{}, nullptr);
    EXPECT_EQ(wb.nuclei.viableEstimate, 1);
    EXPECT_EQ(wb.runs.counts, 1);
}

TEST(CountThePixs, ThresholdIsTheGreenBlackPoint) {
    Workbench wb = prepared();
    set(wb.images.rawGreen, 1, 1, kGreen, 100);
    set(wb.images.rawGreen, 2, 1, kGreen, 101);
    wb.nuclei.viableEstimate = 1;
    Settings s;
    s.green.black = 100;
    s.red.black = 0;
    Figures row;
    wb.countPixels(s, &row);
    EXPECT_EQ(texts(row).celgrntxt, "1");
}

TEST(LookForNucs, AllForegroundPicture) {
    for (const int nucMax : {8192, 262144}) {
        Workbench wb = prepared();
        square(wb.images.blueDisplay, 0, 0, 512, kBlue, 255);
        square(wb.images.greenDisplay, 0, 0, 512, kGreen, 255);
        square(wb.images.redDisplay, 0, 0, 512, kRed, 255);
        const ImageSet before = wb.images;
        Settings s;
        s.nucMax = nucMax;
        s.blackenInRed = true;
        Figures row = oldRow();
        wb.searchNuclei(s, &row);
        if (nucMax == 8192) { // one excluded area of 262,144 pixels: nothing stored back
            EXPECT_EQ(texts(row).nuctxt, "0");
            EXPECT_EQ(wb.images.blueDisplay, before.blueDisplay);
            EXPECT_EQ(wb.images.greenDisplay, before.greenDisplay);
            continue;
        }
        EXPECT_EQ(texts(row).nuctxt, "5243"); // 262144 / 50 = 5242.88
        EXPECT_EQ(texts(row).neurgrntxt, "0"); // the seed pixel too: the first pass takes it
        EXPECT_EQ(texts(row).celredtxt, "262144");
        EXPECT_EQ(texts(row).neurareatxt, "0");
        for (int64_t p = kFirstPixel; p <= wb.images.redDisplay.length(); p += 4)
            ASSERT_EQ(wb.images.redDisplay.at(p + kRed), 0);
        EXPECT_EQ(get(wb.images.blueDisplay, 511, 511, kRed), 255);
        EXPECT_EQ(get(wb.images.blueDisplay, 511, 511, kGreen), 0);
    }
}

// "Do it" on real pictures through one workbench, against a fresh workbench per picture
// that decodes with the general decoder and runs the steps of the rule one by one:
// separation, the red, green and blue chains. Every picture, display, curve, search
// result and figure must be the same, whatever the workbench held before.
void expectSameImages(const ImageSet& a, const ImageSet& b, const std::string& what) {
    EXPECT_TRUE(a.picture == b.picture) << what;
    EXPECT_TRUE(a.rawRed == b.rawRed) << what;
    EXPECT_TRUE(a.rawGreen == b.rawGreen) << what;
    EXPECT_TRUE(a.rawBlue == b.rawBlue) << what;
    EXPECT_TRUE(a.redDisplay == b.redDisplay) << what;
    EXPECT_TRUE(a.greenDisplay == b.greenDisplay) << what;
    EXPECT_TRUE(a.blueDisplay == b.blueDisplay) << what;
    EXPECT_TRUE(a.composite == b.composite) << what;
    EXPECT_TRUE(a.redCurve == b.redCurve) << what;
    EXPECT_TRUE(a.greenCurve == b.greenCurve) << what;
    EXPECT_TRUE(a.blueCurve == b.blueCurve) << what;
}

TEST(DoIt, ReusedWorkbenchOnRealPicturesFollowsThePlainSteps) {
    Settings start;
    start.lookForNuclei = true;
    Settings other = start;
    other.red = {30, 200, true, false, true, false};
    other.green = {12, 240, false, true, false, true};
    other.blue = {5, 120, true, true, false, false};
    other.sugarChannel = FileChannel::G;
    other.calceinChannel = FileChannel::B;
    other.nucleiChannel = FileChannel::R;
    other.blackenInRed = true;
    other.smallAreas = true;
    const std::string dir = UPTAKE_FIXTURES;
    const char* files[] = {"setC/cells_frame1.png",   "setA/plate1_A14_site1.png", "odd/examplehuman_rgba.png",
                           "odd/shsy5y_fitc_grey.png", "setC/No1.bmp",              "odd/tub_h2b_1024x1024.png",
                           "setC/cells_frame2.png",    "neurons/mouse_primary_neuron.png"};
    Workbench reused;
    // Back to the start settings at the end, with a curve image changed from outside
    // before each load: the curves kept from the last load must not stand in for them.
    int pass = 0;
    for (const Settings* settings : {&start, &other, &start}) {
        const Settings& s = *settings;
        ++pass;
        for (const char* file : files) {
            const std::string path = dir + "/" + file;
            Figures reusedRow = oldRow();
            if (pass == 3 && !reused.images.greenCurve.empty())
                reused.images.greenCurve.at(0, 0) ^= 1;
            reused.analyseFile(path, s, &reusedRow);

            Workbench plain;
            Figures plainRow = oldRow();
            ImageSet& im = plain.images;
            im.picture = loadPicture(path, false);
            plain.pixelOffset = im.picture.pixelDataOffset();
            im.composite = im.picture;
            const struct {
                Channel stain;
                FileChannel source;
                BmpBuffer *raw, *display;
            } stains[] = {{Channel::Red, s.sugarChannel, &im.rawRed, &im.redDisplay},
                          {Channel::Green, s.calceinChannel, &im.rawGreen, &im.greenDisplay},
                          {Channel::Blue, s.nucleiChannel, &im.rawBlue, &im.blueDisplay}};
            for (const auto& stain : stains) {
                separateChannel(im.picture, stain.stain, stain.source, *stain.raw);
                *stain.display = *stain.raw;
            }
            plain.renderRed(s);
            plain.renderGreen(s);
            plain.renderBlue(s, &plainRow);

            const std::string what = std::string(file) + (&s == &start ? ", start settings" : ", other settings");
            expectSameImages(reused.images, plain.images, what);
            EXPECT_EQ(reused.pixelOffset, plain.pixelOffset) << what;
            EXPECT_TRUE(reused.redBlanked == plain.redBlanked || plain.redBlanked.empty()) << what;
            EXPECT_EQ(reused.nuclei.viableSeeds, plain.nuclei.viableSeeds) << what;
            EXPECT_EQ(reused.nuclei.viablePixels, plain.nuclei.viablePixels) << what;
            EXPECT_EQ(reused.nuclei.smallSeeds, plain.nuclei.smallSeeds) << what;
            EXPECT_EQ(reused.nuclei.smallPixels, plain.nuclei.smallPixels) << what;
            EXPECT_EQ(reused.nuclei.viableEstimate, plain.nuclei.viableEstimate) << what;
            EXPECT_EQ(reusedRow, plainRow) << what;
        }
    }
}

} // namespace
} // namespace uptake::testing
