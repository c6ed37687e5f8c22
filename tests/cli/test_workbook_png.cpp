// The batch command hands the workbook its composites already encoded as PNG, so that it
// keeps no BMP buffer per picture. Such a row must give the workbook the same picture as
// a row with the BMP bytes, and the PNG, when there, is what is inserted.
#include <gtest/gtest.h>

#include "pipeline/bmp_buffer.h"
#include "report/workbook.h"
#include "tests/report/report_test_util.h"

using namespace uptake;
using namespace uptake::testing;

namespace {

// A 3 x 2 composite, every pixel different; seed shifts all colours.
//   top row:     (10,20,30) (40,50,60) (70,80,90)  + seed   as red, green, blue
//   bottom row:  (1,2,3)    (4,5,6)    (7,8,9)     + seed
std::vector<uint8_t> tinyComposite(uint8_t seed) {
    BmpBuffer b(3, 2);
    const uint8_t rgb[2][3][3] = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}};
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 3; ++x) {
            const int64_t p = b.pixelPosition(x, r);
            b.at(p) = static_cast<uint8_t>(rgb[r][x][2] + seed);
            b.at(p + 1) = static_cast<uint8_t>(rgb[r][x][1] + seed);
            b.at(p + 2) = static_cast<uint8_t>(rgb[r][x][0] + seed);
            b.at(p + 3) = 0xEE;
        }
    return b.bytes();
}

PictureResult row(const std::string& file) {
    PictureResult r;
    r.file = file;
    for (std::size_t k = 0; k < kFigureCount; ++k)
        r.figures.counts[k] = static_cast<int64_t>(k + 1);
    return r;
}

TEST(WorkbookCompositePng, PngRowGivesTheSamePictureAsABmpRowAndWinsOverIt) {
    ScratchFolder dir;
    std::vector<PictureResult> in = {row("bmp.png"), row("png.png"), row("both.png")};
    in[0].compositeBmp = tinyComposite(0);
    in[1].compositePng = compositePng(tinyComposite(0));
    in[2].compositeBmp = tinyComposite(0);
    in[2].compositePng = compositePng(tinyComposite(100));
    const std::vector<PictureResult> before = in;
    writeWorkbook(dir.folder() + "out.xlsx", dir.folder(), in);
    EXPECT_EQ(in, before);

    const ReadWorkbook wb = readWorkbook(dir.folder() + "out.xlsx");
    ASSERT_EQ(wb.images.size(), 3u);
    EXPECT_EQ(wb.images[0].sheet, "bmp");
    EXPECT_EQ(wb.images[1].sheet, "png");
    EXPECT_EQ(wb.images[0].rgbHex, "0a141e28323c46505a" "010203040506070809");
    for (const ReadImage& im : wb.images) {
        EXPECT_EQ(std::make_pair(im.col, im.row), std::make_pair(1, 18));
        EXPECT_EQ(std::make_pair(im.width, im.height), std::make_pair(3, 2));
    }
    EXPECT_EQ(wb.images[1].rgbHex, wb.images[0].rgbHex);
    EXPECT_EQ(wb.images[2].rgbHex, "6e78828c96a0aab4be" "65666768696a6b6c6d");
}

} // namespace
