#include "pipeline/render.h"

#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

namespace uptake {
namespace {

// Pixels are moved as whole 32-bit words: byte 0 of a word is the pixel's blue byte,
// which holds on a little-endian machine only.
static_assert(std::endian::native == std::endian::little, "pixel words assume a little-endian machine");

uint32_t loadPixel(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void storePixel(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// Gives out raw's size, reusing out's bytes when it already has it, so that a
// re-rendering of the picture on show allocates nothing.
void shapeLike(const BmpBuffer& raw, BmpBuffer& out) {
    if (out.width() != raw.width() || out.height() != raw.height() || out.length() != raw.length())
        out = BmpBuffer(raw.width(), raw.height());
}

void checkTable(const TransferTable& rc, const char* who) {
    for (int v = 0; v <= 255; ++v)
        if (rc[v] < 0 || rc[v] > 255)
            throw std::invalid_argument(std::string(who) + ": table entry " + std::to_string(v) + " is " +
                                        std::to_string(rc[v]) + ", outside 0..255");
}

std::string describe(const BmpBuffer& b) {
    return std::to_string(b.length()) + " bytes (" + std::to_string(b.width()) + " x " + std::to_string(b.height()) +
           ")";
}

} // namespace

void renderChannel(const BmpBuffer& raw, const TransferTable& rc, Channel channel, BmpBuffer& display) {
    if (raw.empty())
        throw std::invalid_argument("renderChannel: the raw channel image is empty");
    checkTable(rc, "renderChannel");

    // The table spread to the channel's byte of a pixel word, so one pass replaces that
    // byte and copies the other three and the header unchanged: every pixel is read
    // once from raw and written once to the display.
    const int shift = 8 * static_cast<int>(channel);
    const uint32_t keep = ~(uint32_t{0xFF} << shift);
    uint32_t spread[256];
    for (int v = 0; v < 256; ++v)
        spread[v] = static_cast<uint32_t>(rc[v]) << shift;

    if (&display != &raw)
        shapeLike(raw, display);
    const uint8_t* src = raw.data();
    uint8_t* dst = display.data();
    if (dst != src)
        std::memcpy(dst, src, kHeaderBytes);
    // Pixel walk: positions offset + 1, + 5, ... while below the length.
    const int64_t length = raw.length();
    for (int64_t i = raw.pixelDataOffset(); i + 4 <= length; i += 4) {
        const uint32_t px = loadPixel(src + i);
        storePixel(dst + i, (px & keep) | spread[(px >> shift) & 0xFF]);
    }
}

void combineDisplays(const BmpBuffer& red, const BmpBuffer& green, const BmpBuffer& blue, BmpBuffer& composite) {
    if (red.empty() || red.length() != green.length() || red.length() != blue.length())
        throw std::invalid_argument("combineDisplays: the three displays must be non-empty and of one length; red " +
                                    describe(red) + ", green " + describe(green) + ", blue " + describe(blue));

    // Each input is read only at the pixel being written, so the composite may be one
    // of the displays itself.
    if (&composite != &red && &composite != &green && &composite != &blue)
        shapeLike(red, composite);
    const uint8_t* r = red.data();
    const uint8_t* g = green.data();
    const uint8_t* b = blue.data();
    uint8_t* out = composite.data();
    if (out != r)
        std::memmove(out, r, kHeaderBytes);
    constexpr uint32_t kBlue = 0x000000FF;
    constexpr uint32_t kGreen = 0x0000FF00;
    constexpr uint32_t kRedAlpha = 0xFFFF0000;
    const int64_t length = red.length();
    int64_t i = red.pixelDataOffset();
    // Four pixels at a time in fixed-size blocks, which the compiler turns into vector
    // masks and ors; the same rule, pixel by pixel, for the rest.
    for (; i + 16 <= length; i += 16) {
        uint32_t rr[4], gg[4], bb[4], oo[4];
        std::memcpy(rr, r + i, 16);
        std::memcpy(gg, g + i, 16);
        std::memcpy(bb, b + i, 16);
        for (int k = 0; k < 4; ++k)
            oo[k] = (rr[k] & kRedAlpha) | (gg[k] & kGreen) | (bb[k] & kBlue);
        std::memcpy(out + i, oo, 16);
    }
    for (; i + 4 <= length; i += 4)
        storePixel(out + i, (loadPixel(r + i) & kRedAlpha) | (loadPixel(g + i) & kGreen) | (loadPixel(b + i) & kBlue));
}

void separateAndRender(const BmpBuffer& picture, StainSources from, StainTables tables, ImageSet& images) {
    if (picture.width() != kWorkingSize || picture.height() != kWorkingSize || picture.length() != kWorkingLength ||
        picture.pixelDataOffset() != kHeaderBytes)
        throw std::invalid_argument("separateAndRender: a working-size picture with the standard header is needed, got " +
                                    describe(picture) + " with pixel-data offset " +
                                    std::to_string(picture.pixelDataOffset()));
    checkTable(tables.red, "separateAndRender");
    checkTable(tables.green, "separateAndRender");
    checkTable(tables.blue, "separateAndRender");

    // Every output starts with the picture's header and has every pixel word written.
    BmpBuffer* const outputs[] = {&images.rawRed,     &images.rawGreen,     &images.rawBlue,  &images.redDisplay,
                                  &images.greenDisplay, &images.blueDisplay, &images.composite};
    for (BmpBuffer* out : outputs) {
        out->reshape(kWorkingSize, kWorkingSize);
        std::memcpy(out->data(), picture.data(), kHeaderBytes);
    }

    // File channel R, G, B is byte 2, 1, 0 of a pixel; a stain's own byte is byte 2
    // (red), 1 (green) or 0 (blue) of its images.
    const int redFrom = 2 - static_cast<int>(from.red);
    const int greenFrom = 2 - static_cast<int>(from.green);
    const int blueFrom = 2 - static_cast<int>(from.blue);
    const uint8_t* src = picture.data() + kHeaderBytes;
    constexpr int64_t kPixelBytes = kWorkingLength - kHeaderBytes;

    // The raw channel images, four pixel words at a time: the alpha byte and the source
    // byte moved to the stain's own byte, every other byte 0.
    using Lanes = uint32_t __attribute__((vector_size(16)));
    uint8_t* rawR = images.rawRed.data() + kHeaderBytes;
    uint8_t* rawG = images.rawGreen.data() + kHeaderBytes;
    uint8_t* rawB = images.rawBlue.data() + kHeaderBytes;
    for (int64_t i = 0; i < kPixelBytes; i += 16) {
        Lanes px;
        std::memcpy(&px, src + i, 16);
        const Lanes alpha = px & 0xFF000000u;
        const Lanes r = alpha | ((px >> (8 * redFrom)) & 0xFFu) << 16;
        const Lanes g = alpha | ((px >> (8 * greenFrom)) & 0xFFu) << 8;
        const Lanes b = alpha | ((px >> (8 * blueFrom)) & 0xFFu);
        std::memcpy(rawR + i, &r, 16);
        std::memcpy(rawG + i, &g, 16);
        std::memcpy(rawB + i, &b, 16);
    }

    // The displays and the composite through the tables, spread to the stain's byte, so
    // that a display word is the alpha or'ed with one entry.
    uint32_t redSpread[256], greenSpread[256], blueSpread[256];
    for (int v = 0; v < 256; ++v) {
        redSpread[v] = static_cast<uint32_t>(tables.red[v]) << 16;
        greenSpread[v] = static_cast<uint32_t>(tables.green[v]) << 8;
        blueSpread[v] = static_cast<uint32_t>(tables.blue[v]);
    }
    uint8_t* showR = images.redDisplay.data() + kHeaderBytes;
    uint8_t* showG = images.greenDisplay.data() + kHeaderBytes;
    uint8_t* showB = images.blueDisplay.data() + kHeaderBytes;
    uint8_t* comp = images.composite.data() + kHeaderBytes;
    for (int64_t i = 0; i < kPixelBytes; i += 4) {
        const uint32_t alpha = uint32_t(src[i + 3]) << 24;
        const uint32_t sr = alpha | redSpread[src[i + redFrom]];
        const uint32_t sg = alpha | greenSpread[src[i + greenFrom]];
        const uint32_t sb = alpha | blueSpread[src[i + blueFrom]];
        storePixel(showR + i, sr);
        storePixel(showG + i, sg);
        storePixel(showB + i, sb);
        storePixel(comp + i, sr | sg | sb);
    }
}

} // namespace uptake
