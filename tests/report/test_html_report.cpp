// The quality-control page: every picture on it, the outlier rule on small tables of
// values, and nothing that reaches outside the file.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "report/html_report.h"

namespace uptake {
namespace {

// A result with the four watched figures; the rest of the figures follow from them.
PictureResult picture(const std::string& file, int64_t viable, int64_t modal, int64_t area, int64_t red) {
    // Sets the viable count, the neurite area per cell and the red intensity per cell; the viable
    // count is also repeated into the share and the search details, and modal goes only into the
    // search details.
    PictureResult r;
    r.file = file;
    r.figures.set(Figure::ViableNuclei, viable);
    r.figures.share = Figures::ViableShare{viable, 2};
    r.figures.set(Figure::NeuriteAreaPerCell, area);
    r.figures.set(Figure::RedIntensityPerCell, red);
    r.search = SearchDetails{viable, modal, viable, 2};
    return r;
}

// Eight working pictures, where index 7 alone sits far from the rest, and a failed ninth at index
// 8 whose name carries markup and whose figures are left unset.
ReportInput plate() {
    ReportInput in;
    in.created = "2026-12-17 10:00";
    in.commandLine = "uptake-batch plate --report r.html";
    // The areas 300..307 and reds 900..921 set below spread evenly, so neither figure is flagged:
    // the areas have median 303.5 and MAD 2, so their largest deviation of 3.5 stays under the
    // bound of 3 × 2.9652 ≈ 8.9.
    const int64_t viable[] = {100, 104, 98, 101, 97, 103, 99, 12};
    for (int i = 0; i < 8; ++i) {
        ReportPicture p;
        p.folder = "/data/plate/";
        p.result = picture("w" + std::to_string(i) + ".png", viable[i], 450, 300 + i, 900 + 3 * i);
        in.pictures.push_back(p);
    }
    ReportPicture failed;
    failed.folder = "/data/plate/";
    // The markup in this file name must come out escaped on the page, as the page test checks.
    failed.result.file = "<script>alert(1)</script>.png";
    failed.result.error = "cannot load the picture: not a PNG";
    in.pictures.push_back(failed);
    return in;
}

// The dark well's count of 12 lies 87.5 from the median, far past three scaled MADs of about 8.9,
// while the next farthest value, 104, is only 4.5 away.
TEST(HtmlReport, FlagsTheDarkWellAlone) {
    const std::vector<Outlier> o = findOutliers(plate());
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].picture, 7u);
    EXPECT_EQ(o[0].figure, "Viable nuclei");
    EXPECT_EQ(o[0].median, 99.5); // of 12 97 98 99 100 101 103 104
    EXPECT_DOUBLE_EQ(o[0].scaledMad, 1.4826 * 2.0); // deviations 0.5 0.5 1.5 1.5 2.5 ...: MAD 2
}

// One table of viable counts and the picture indices expected to be flagged, in order.
struct RuleCase {
    const char* name;
    std::vector<int64_t> viable;
    std::vector<std::size_t> flagged;
};
// Names the case by its label in gtest's test names and failure messages.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }
class OutlierRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(OutlierRule, FlagsExactlyThese) {
    ReportInput in;
    for (std::size_t i = 0; i < GetParam().viable.size(); ++i) {
        ReportPicture p;
        p.folder = "/f/";
        // Area and red are the same for every picture, so only the viable counts can produce a
        // flag; flagged indices are positions in this input order.
        p.result = picture("p" + std::to_string(i), GetParam().viable[i], 450, 10, 10);
        in.pictures.push_back(p);
    }
    std::vector<std::size_t> got;
    for (const Outlier& o : findOutliers(in))
        got.push_back(o.picture);
    EXPECT_EQ(got, GetParam().flagged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutlierRule,
    ::testing::Values(RuleCase{"TwoPicturesAreNotJudged", {1, 1000}, {}},
                      RuleCase{"AllEqual", {5, 5, 5, 5}, {}},
                      // MAD 0 (most values equal): the mean absolute deviation stands in.
                      RuleCase{"MostEqualOneFar", {50, 50, 50, 50, 50, 50, 0}, {6}},
                      // median 10, MAD 1 -> scaled 1.4826; 3 x = 4.45: 14 is in, 15 out.
                      RuleCase{"JustInsideAndOutside", {9, 10, 11, 10, 9, 11, 14, 15}, {7}}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks that every picture, the failed one included, gets a card and a table row, with the card's
// class marking the outlier and the failure.
TEST(HtmlReport, EveryPictureOnThePageAndNothingFromOutside) {
    const ReportInput in = plate();
    const std::string page = htmlReport(in);
    for (std::size_t i = 0; i < in.pictures.size(); ++i) {
        EXPECT_NE(page.find("id=\"card-" + std::to_string(i) + "\""), std::string::npos) << i;
        EXPECT_NE(page.find("<tr data-i=\"" + std::to_string(i) + "\""), std::string::npos) << i;
    }
    EXPECT_NE(page.find("class=\"card outlier\" data-i=\"7\""), std::string::npos);
    EXPECT_NE(page.find("class=\"card\" data-i=\"0\""), std::string::npos);
    EXPECT_NE(page.find("class=\"card failed\" data-i=\"8\""), std::string::npos);
    EXPECT_NE(page.find("Failed: cannot load the picture: not a PNG"), std::string::npos);
    // The hostile name appears only escaped.
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;.png"), std::string::npos);
    // No address outside the file: only data: pictures, no external script, style or font.
    for (const std::string attribute : {"src=\"", "href=\""})
        for (auto at = page.find(attribute); at != std::string::npos; at = page.find(attribute, at + 1)) {
            // Five characters after each opening quote are enough to tell a data: address from an
            // in-page # link; anything else fails with sixty characters of context.
            const std::string value = page.substr(at + attribute.size(), 5);
            EXPECT_TRUE(value.rfind("data:", 0) == 0 || value[0] == '#') << page.substr(at, 60);
        }
    EXPECT_EQ(page.find("http://"), std::string::npos);
    EXPECT_EQ(page.find("https://"), std::string::npos);
    EXPECT_EQ(page.find("@import"), std::string::npos);
}

// Bytes lie blue, green, red within a pixel, so each class is set by its own channel pattern in
// the blue image, and a pixel with no class pattern keeps the composite's grey of 77.
TEST(HtmlReport, ClassOverlayPaintsOnlyClassifiedPixels) {
    BmpBuffer composite(2, 2), blue(2, 2);
    for (int64_t p = kFirstPixel; p <= composite.length(); ++p)
        composite.at(p) = 77;
    const int64_t viable = blue.pixelPosition(0, 0), small = blue.pixelPosition(1, 0),
                  excluded = blue.pixelPosition(0, 1), plain = blue.pixelPosition(1, 1);
    blue.at(viable + 2) = 255;                              // red
    blue.at(small + 1) = 255;                               // lime
    blue.at(excluded + 1) = blue.at(excluded + 2) = 255;    // yellow
    blue.at(plain) = 200;                                   // blue display, no class
    const BmpBuffer out = classOverlay(composite, blue);
    auto rgb = [&](int64_t p) { return std::array<int, 3>{out.at(p + 2), out.at(p + 1), out.at(p)}; };
    EXPECT_EQ(rgb(viable), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(rgb(small), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(rgb(excluded), (std::array<int, 3>{255, 255, 0}));
    EXPECT_EQ(rgb(plain), (std::array<int, 3>{77, 77, 77}));
}

} // namespace
} // namespace uptake

int main(int argc, char** argv) {
    // The JPEG encoder is a plugin of the application object; no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application object is built after the platform is set, since Qt picks its platform
    // plugin when it is constructed, and before any test encodes a picture.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
