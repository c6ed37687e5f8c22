// Channel rendering through a transfer table, and the composite of the three displays.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "tests/pipeline/plain_rules.h"
#include "pipeline/picture.h"
#include "pipeline/render.h"
#include "pipeline/transfer.h"

namespace uptake {
using uptake::plain::plainCombi;
using uptake::plain::plainRender;

namespace {

// A w x h buffer whose pixel bytes are listed bottom row first, 4 bytes a pixel.
BmpBuffer picture(int w, int h, const std::vector<uint8_t>& pixels) {
    // BmpBuffer(w, h) supplies the header, so only the pixel bytes after it are filled in below.
    BmpBuffer b(w, h);
    // EXPECT is used instead of ASSERT because gtest's ASSERT macros need a function that returns
    // void. A wrong byte count is reported, and the buffer is still built and returned.
    EXPECT_EQ(pixels.size(), static_cast<std::size_t>(4 * w * h));
    // Byte i of the list goes to position kFirstPixel + i, so the list is copied straight in the
    // buffer's own byte order.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        b.at(kFirstPixel + static_cast<int64_t>(i)) = pixels[i];
    return b;
}

// Drops the kHeaderBytes header, so comparisons see only the 4-byte pixels in buffer order.
std::vector<uint8_t> pixelBytes(const BmpBuffer& b) {
    return {b.bytes().begin() + kHeaderBytes, b.bytes().end()};
}

// A fixed seed gives the same bytes on every run. This lets a test compare against a reference
// computed from the same picture.
BmpBuffer randomPicture(int w, int h, uint32_t seed) {
    BmpBuffer b(w, h);
    std::mt19937 rng(seed);
    for (int64_t p = kFirstPixel; p <= b.length(); ++p)
        b.at(p) = static_cast<uint8_t>(rng());
    return b;
}

// Every entry gets rng() % 256. The table stays in 0..255, which renderChannel accepts, but unlike
// transferTable's tables it need not be non-decreasing.
TransferTable randomTable(uint32_t seed) {
    std::mt19937 rng(seed);
    TransferTable t{};
    for (int& v : t)
        v = static_cast<int>(rng() % 256);
    return t;
}

// ---------------------------------------------------------------------------------------

TEST(RenderChannel, TinyPictureEachChannel) {
    // 2 x 1 picture: pixels (b, g, r, a) = (1, 2, 3, 4) and (250, 251, 252, 253).
    const BmpBuffer raw = picture(2, 1, {1, 2, 3, 4, 250, 251, 252, 253});
    // Only the upper bound 255 is clamped, so entry 256 becomes 0, and byte v maps to 255 - v. For
    // example, 1 becomes 254 and 250 becomes 5.
    TransferTable rc{};
    for (int i = 0; i <= 256; ++i)
        rc[i] = 255 - std::min(i, 255); // the negative, so every byte it touches changes

    // The channel to render, and the 8 pixel bytes expected after rendering it.
    struct Case {
        Channel ch;
        std::vector<uint8_t> want;
    };
    // Only the byte of the chosen channel passes through the table in each pixel; the other colour
    // bytes and alpha are copied unchanged. For Blue, bytes 1 and 250 become 254 and 5.
    const Case cases[] = {
        {Channel::Blue, {254, 2, 3, 4, 5, 251, 252, 253}},
        {Channel::Green, {1, 253, 3, 4, 250, 4, 252, 253}},
        {Channel::Red, {1, 2, 252, 4, 250, 251, 3, 253}},
    };
    for (const Case& c : cases) {
        BmpBuffer display;
        renderChannel(raw, rc, c.ch, display);
        EXPECT_EQ(pixelBytes(display), c.want) << static_cast<int>(c.ch);
        // The display's header is copied from the raw picture.
        EXPECT_TRUE(std::equal(display.bytes().begin(), display.bytes().begin() + kHeaderBytes, raw.bytes().begin()));
        EXPECT_EQ(display.width(), 2);
        EXPECT_EQ(display.height(), 1);
    }
}

// Default red curve: black point 10, full point 255. Bytes up to 10 map to 0, the first byte above
// black jumps to 91, and 255 stays 255.
TEST(RenderChannel, RedDefaultsOnSinglePixel) {
    const TransferTable rc = transferTable(Settings{}.red);
    for (const auto& [v, want] : std::vector<std::pair<uint8_t, uint8_t>>{{0, 0}, {10, 0}, {11, 91}, {128, 203}, {255, 255}}) {
        const BmpBuffer raw = picture(1, 1, {7, 8, v, 9});
        BmpBuffer display;
        renderChannel(raw, rc, Channel::Red, display);
        EXPECT_EQ(pixelBytes(display), (std::vector<uint8_t>{7, 8, want, 9})) << int(v);
    }
}

// 512 x 512 of random bytes (fixed seeds), every channel, through a real and a random
// table, into displays of every prior state: equal to the rule as written, and the raw
// picture untouched.
TEST(RenderChannel, EqualsPlainRuleOnRandomWorkingSizePicture) {
    // Every test below reads this one picture, so raw is kept const.
    const BmpBuffer raw = randomPicture(512, 512, 7001);
    // Kept to prove at the end that rendering never writes into its source.
    const BmpBuffer rawCopy = raw;
    // Both a real curve and a non-monotone random one, so the result cannot depend on the table's
    // shape.
    const TransferTable tables[] = {transferTable(Settings{}.green), randomTable(7002)};
    for (const TransferTable& rc : tables) {
        for (Channel ch : {Channel::Blue, Channel::Green, Channel::Red}) {
            // plainRender is the straightforward rule that renderChannel must reproduce byte for
            // byte, header included.
            const BmpBuffer want = plainRender(raw, rc, ch);
            BmpBuffer fresh;
            renderChannel(raw, rc, ch, fresh);
            EXPECT_EQ(fresh, want);
            // Same size but stale bytes: every pixel must be overwritten, not just some of them.
            BmpBuffer reused = randomPicture(512, 512, 7003); // the previous rendering
            renderChannel(raw, rc, ch, reused);
            EXPECT_EQ(reused, want);
            // A display of another size must come back resized to the raw picture's dimensions.
            BmpBuffer otherSize = randomPicture(3, 9, 7004);
            renderChannel(raw, rc, ch, otherSize);
            EXPECT_EQ(otherSize, want);
            // Source and destination are one buffer. Each byte must be read before it is
            // overwritten, or through a copy.
            BmpBuffer inPlace = raw;
            renderChannel(inPlace, rc, ch, inPlace);
            EXPECT_EQ(inPlace, want);
        }
    }
    // No call above changed the input, including the in-place call, which used its own copy.
    EXPECT_EQ(raw, rawCopy);
}

// The display stays empty after all three refusals, so the checks run before anything is written.
TEST(RenderChannel, RejectsEmptyPictureAndEntriesOutsideBytes) {
    BmpBuffer display;
    TransferTable rc{};
    EXPECT_THROW(renderChannel(BmpBuffer(), rc, Channel::Red, display), std::invalid_argument);
    // The all-zero picture only ever looks up entry 0. The rejection therefore shows that every
    // entry of the table is checked, not just those in use.
    rc[200] = 256;
    EXPECT_THROW(renderChannel(picture(1, 1, {0, 0, 0, 0}), rc, Channel::Red, display), std::invalid_argument);
    rc[200] = -1;
    EXPECT_THROW(renderChannel(picture(1, 1, {0, 0, 0, 0}), rc, Channel::Red, display), std::invalid_argument);
    EXPECT_TRUE(display.empty());
}

// ---------------------------------------------------------------------------------------

TEST(MakeCombi, TakesEachByteFromItsDisplay) {
    // 2 x 2 pictures; every byte differs, so a byte taken from the wrong display shows.
    const BmpBuffer red = picture(2, 2, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25});
    // Green's bytes are 30..45 and blue's 50..65, so none overlaps another display.
    const BmpBuffer green = picture(2, 2, {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45});
    const BmpBuffer blue = picture(2, 2, {50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65});
    // blue byte from blue, green byte from green, red and alpha from red
    const std::vector<uint8_t> want = {50, 31, 12, 13, 54, 35, 16, 17, 58, 39, 20, 21, 62, 43, 24, 25};
    // Starts empty; combineDisplays has to size it.
    BmpBuffer composite;
    // Argument order is red, green, blue, then the output.
    combineDisplays(red, green, blue, composite);
    EXPECT_EQ(pixelBytes(composite), want);
    // The header is taken from the red display.
    EXPECT_TRUE(std::equal(composite.bytes().begin(), composite.bytes().begin() + kHeaderBytes, red.bytes().begin()));
}

// Three independent random pictures, so each output byte has exactly one correct source.
TEST(MakeCombi, EqualsPlainRuleOnRandomWorkingSizePictures) {
    const BmpBuffer red = randomPicture(512, 512, 8001);
    const BmpBuffer green = randomPicture(512, 512, 8002);
    const BmpBuffer blue = randomPicture(512, 512, 8003);
    const BmpBuffer want = plainCombi(red, green, blue);
    // Copies to confirm below that the three inputs are left unchanged.
    const BmpBuffer r0 = red, g0 = green, b0 = blue;

    BmpBuffer fresh;
    combineDisplays(red, green, blue, fresh);
    EXPECT_EQ(fresh, want);
    // Stale bytes of the right size must all be replaced.
    BmpBuffer reused = randomPicture(512, 512, 8004);
    combineDisplays(red, green, blue, reused);
    EXPECT_EQ(reused, want);
    EXPECT_EQ(red, r0);
    EXPECT_EQ(green, g0);
    EXPECT_EQ(blue, b0);

    // The composite may be one of the displays itself.
    BmpBuffer r = red, g = green, b = blue;
    // Output aliases red, the display that supplies both the red and alpha bytes.
    combineDisplays(r, green, blue, r);
    EXPECT_EQ(r, want);
    // Output aliases green. Green bytes read in place must survive until they are taken.
    combineDisplays(red, g, blue, g);
    EXPECT_EQ(g, want);
    // Output aliases blue.
    combineDisplays(red, green, b, b);
    EXPECT_EQ(b, want);
}

// Single pixel: blue 9 from the blue display, green 6 from green, red 3 and alpha 4 from red.
TEST(MakeCombi, SinglePixelAndAllWhite) {
    BmpBuffer composite;
    combineDisplays(picture(1, 1, {1, 2, 3, 4}), picture(1, 1, {5, 6, 7, 8}), picture(1, 1, {9, 10, 11, 12}), composite);
    EXPECT_EQ(pixelBytes(composite), (std::vector<uint8_t>{9, 6, 3, 4}));

    // With every byte 255, any mix of sources still gives the same picture, header included.
    const BmpBuffer white = picture(2, 1, std::vector<uint8_t>(8, 255));
    combineDisplays(white, white, white, composite);
    EXPECT_EQ(composite, white);
}

// The error message names the odd display's size, here the third one's "4 x 5".
TEST(MakeCombi, RejectsDisplaysOfDifferentLengthsNamingThem) {
    BmpBuffer composite;
    try {
        combineDisplays(BmpBuffer(4, 4), BmpBuffer(4, 4), BmpBuffer(4, 5), composite);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("4 x 5"), std::string::npos) << e.what();
    }
    // A mismatch in the middle display is refused as well.
    EXPECT_THROW(combineDisplays(BmpBuffer(4, 4), BmpBuffer(2, 2), BmpBuffer(4, 4), composite), std::invalid_argument);
    // Three empty displays are refused even though their lengths match.
    EXPECT_THROW(combineDisplays(BmpBuffer(), BmpBuffer(), BmpBuffer(), composite), std::invalid_argument);
    // No refusal above wrote to the composite.
    EXPECT_TRUE(composite.empty());
}

// The one-pass load against the steps it stands for: separation of each stain, its
// display through its table, the composite of the three.
struct LoadPassCase {
    // Which file channel feeds each stain; seed drives the picture and its three tables.
    FileChannel red, green, blue;
    uint32_t seed;
};
// Lets gtest print a case as its three sources and seed instead of raw bytes.
void PrintTo(const LoadPassCase& c, std::ostream* os) {
    *os << "sources " << int(c.red) << int(c.green) << int(c.blue) << ", seed " << c.seed;
}

// Parameterised over LoadPassCase; the tests below use GetParam() to read the case.
class LoadPass : public ::testing::TestWithParam<LoadPassCase> {};

TEST_P(LoadPass, EqualsSeparationRenderingAndComposite) {
    // Copied so the case stays fixed while the test runs.
    const LoadPassCase c = GetParam();
    // Built at kWorkingSize, the only size separateAndRender accepts.
    const BmpBuffer input = randomPicture(kWorkingSize, kWorkingSize, c.seed);
    // Seeds one apart give the three stains different random tables.
    const TransferTable red = randomTable(c.seed + 1), green = randomTable(c.seed + 2), blue = randomTable(c.seed + 3);

    // The reference output, built by the separate steps one after another.
    ImageSet plain;
    // Separation writes each stain's raw picture from its chosen file channel.
    separateChannel(input, Channel::Red, c.red, plain.rawRed);
    separateChannel(input, Channel::Green, c.green, plain.rawGreen);
    separateChannel(input, Channel::Blue, c.blue, plain.rawBlue);
    // Each stain's display uses its own channel and table.
    plain.redDisplay = plainRender(plain.rawRed, red, Channel::Red);
    plain.greenDisplay = plainRender(plain.rawGreen, green, Channel::Green);
    plain.blueDisplay = plainRender(plain.rawBlue, blue, Channel::Blue);
    // The composite is made from the three reference displays.
    plain.composite = plainCombi(plain.redDisplay, plain.greenDisplay, plain.blueDisplay);

    // Once into empty outputs, once into outputs of the working size holding another
    // picture's bytes, whose memory the pass reuses.
    ImageSet fresh, reused;
    // Seed c.seed + 9 fills all seven outputs of the reused set with one picture of the working
    // size.
    for (BmpBuffer* b : {&reused.rawRed, &reused.rawGreen, &reused.rawBlue, &reused.redDisplay, &reused.greenDisplay,
                         &reused.blueDisplay, &reused.composite})
        *b = randomPicture(kWorkingSize, kWorkingSize, c.seed + 9);
    // The same checks run into empty outputs and into reused ones.
    for (ImageSet* out : {&fresh, &reused}) {
        // Snapshot of the input, compared right after the pass.
        const BmpBuffer before = input;
        // Sources and tables are both given in red, green, blue order.
        separateAndRender(input, {c.red, c.green, c.blue}, {red, green, blue}, *out);
        // ASSERT ends this test at once, since comparing outputs is meaningless if the input
        // moved.
        ASSERT_EQ(input, before) << "the picture was changed";
        EXPECT_EQ(out->rawRed, plain.rawRed);
        EXPECT_EQ(out->rawGreen, plain.rawGreen);
        EXPECT_EQ(out->rawBlue, plain.rawBlue);
        EXPECT_EQ(out->redDisplay, plain.redDisplay);
        EXPECT_EQ(out->greenDisplay, plain.greenDisplay);
        EXPECT_EQ(out->blueDisplay, plain.blueDisplay);
        EXPECT_EQ(out->composite, plain.composite);
    }
}

// The cases include one file channel feeding all three stains (G, G, G) and feeding two stains (R,
// B, R).
INSTANTIATE_TEST_SUITE_P(Sources, LoadPass,
                         ::testing::Values(LoadPassCase{FileChannel::R, FileChannel::G, FileChannel::B, 71},
                                           LoadPassCase{FileChannel::B, FileChannel::R, FileChannel::G, 72},
                                           LoadPassCase{FileChannel::G, FileChannel::G, FileChannel::G, 73},
                                           LoadPassCase{FileChannel::R, FileChannel::B, FileChannel::R, 74}));

// Both refusals use tables that are otherwise valid, so each throw comes from the single fault
// named.
TEST(LoadPass, RefusesOtherSizesAndTablesOutsideBytes) {
    // Straight line, with entry 256 clamped to 255 to stay within bytes.
    const TransferTable identity = [] {
        TransferTable t{};
        for (int v = 0; v < 257; ++v)
            t[v] = v < 256 ? v : 255;
        return t;
    }();
    // Identical to the identity table except for one entry just above a byte.
    TransferTable tooHigh = identity;
    tooHigh[7] = 256;
    // Each stain reads its own file channel.
    const StainSources rgb{FileChannel::R, FileChannel::G, FileChannel::B};
    ImageSet out;
    // A 4 x 4 picture is refused because it is not kWorkingSize.
    EXPECT_THROW(separateAndRender(BmpBuffer(4, 4), rgb, {identity, identity, identity}, out), std::invalid_argument);
    // Right size, but the green table holds 256.
    EXPECT_THROW(separateAndRender(BmpBuffer(kWorkingSize, kWorkingSize), rgb, {identity, tooHigh, identity}, out),
                 std::invalid_argument);
}

} // namespace
} // namespace uptake
