/*
 * Checks the buffer's 1-based byte layout for a 512 x 512 picture, the step-4 pixel walk the
 * render rules use, byte round trips through bytes() and fromBytes(), and refusal of malformed
 * input.
 */
#include <gtest/gtest.h>

#include "pipeline/bmp_buffer.h"

using namespace uptake;

TEST(BmpBuffer, WorkingSizeLayout) {
    BmpBuffer b(512, 512);
    // 54 header bytes plus 512 x 512 x 4 pixel bytes: 54 + 1048576 = 1048630.
    EXPECT_EQ(b.length(), 1048630);
    EXPECT_EQ(b.pixelDataOffset(), 54);
    EXPECT_EQ(b.at(1), 'B');
    EXPECT_EQ(b.at(2), 'M');
    // at() counts from 1, so the first pixel starts at 55, one past the offset.
    EXPECT_EQ(b.pixelPosition(0, 0), 55);
    // 55 + 511 x 4 = 2099; the next row starts 2048 bytes after 55, at 2103.
    EXPECT_EQ(b.pixelPosition(511, 0), 2099);
    EXPECT_EQ(b.pixelPosition(0, 1), 2103);
    // 55 + (512 x 512 - 1) x 4 = 1048627, three bytes short of the length.
    EXPECT_EQ(b.pixelPosition(511, 511), 1048627);
    // One step right from the last pixel of a row is the first pixel of the row above.
    const PixelCoord c = b.coordOf(2099 + 4);
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(c.r, 1);
    // r counts rows in stored order and y from the top: y = 511 - r.
    EXPECT_EQ(c.y, 510);
    const PixelCoord top = b.coordOf(1048627);
    EXPECT_EQ(top.x, 511);
    EXPECT_EQ(top.y, 0);
}

TEST(BmpBuffer, PixelWalkEndsAtLastPixelWithEitherEndTest) {
    BmpBuffer b(512, 512);
    int64_t lastBelow = 0, lastNotAbove = 0;
    for (int64_t p = b.pixelDataOffset() + 1; p < b.length(); p += 4)
        lastBelow = p;
    for (int64_t p = b.pixelDataOffset() + 1; p <= b.length(); p += 4)
        lastNotAbove = p;
    // From 1048627 the next step is 1048631, past the length 1048630, so both end tests stop on
    // the same pixel.
    EXPECT_EQ(lastBelow, 1048627);
    EXPECT_EQ(lastNotAbove, 1048627);
}

TEST(BmpBuffer, EveryByteValueSurvivesARoundTripThroughBytes) {
    BmpBuffer b(16, 16);
    // The loop runs up to the length itself, and p x 7 over more than 256 positions, with 7 odd,
    // meets every byte value.
    for (int64_t p = 55; p <= b.length(); ++p)
        b.at(p) = static_cast<uint8_t>(p * 7);
    BmpBuffer copy = BmpBuffer::fromBytes(b.bytes());
    EXPECT_EQ(copy, b);
    copy.at(60) ^= 0xFF; // copies are independent
    EXPECT_NE(copy.at(60), b.at(60));
}

TEST(BmpBuffer, RefusesMalformedHeaders) {
    BmpBuffer b(4, 2);
    std::vector<uint8_t> wrongLength = b.bytes();
    wrongLength.pop_back();
    EXPECT_THROW(BmpBuffer::fromBytes(wrongLength), std::invalid_argument);
    std::vector<uint8_t> wrongSig = b.bytes();
    wrongSig[0] = 'X';
    EXPECT_THROW(BmpBuffer::fromBytes(wrongSig), std::invalid_argument);
    EXPECT_THROW(BmpBuffer::fromBytes({}), std::invalid_argument);
    EXPECT_THROW(BmpBuffer(0, 5), std::invalid_argument);
}
