#include "report/png_writer.h"

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace uptake {
namespace {

void put32be(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void putChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, std::size_t size) {
    put32be(out, static_cast<uint32_t>(size));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0)
        out.insert(out.end(), data, data + size);
    // The CRC covers the chunk type and its data.
    const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(4 + size));
    put32be(out, static_cast<uint32_t>(crc));
}

} // namespace

std::vector<uint8_t> encodePng(const BmpBuffer& b) {
    const int w = b.width();
    const int h = b.height();
    // A buffer built by BmpBuffer's constructor or fromBytes always passes; the check
    // keeps the pixel rows below where they are read even if the header was written over.
    if (w <= 0 || h <= 0 || b.pixelDataOffset() != kHeaderBytes ||
        b.length() != kHeaderBytes + 4 * static_cast<int64_t>(w) * h)
        throw std::invalid_argument("cannot encode a BMP buffer of " + std::to_string(w) + " x " +
                                    std::to_string(h) + " pixels in " + std::to_string(b.length()) +
                                    " bytes with pixel-data offset " + std::to_string(b.pixelDataOffset()));

    // Raw scanlines, top row first: a filter byte 0 (none), then R, G, B per pixel.
    const std::size_t line = 1 + 3 * static_cast<std::size_t>(w);
    std::vector<uint8_t> raw(line * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = b.data() + (b.pixelPosition(0, h - 1 - y) - 1);
        uint8_t* dst = raw.data() + line * static_cast<std::size_t>(y);
        *dst++ = 0;
        for (int x = 0; x < w; ++x, src += 4) {
            *dst++ = src[2];
            *dst++ = src[1];
            *dst++ = src[0];
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    // The fastest level: the workbook's own zip container deflates every part again, and
    // the batch command's views would otherwise spend most of a run in compression.
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("cannot compress the picture of " + std::to_string(w) + " x " +
                                 std::to_string(h) + " pixels");
    // A chunk's length is a 31-bit number.
    if (packedSize > 0x7FFFFFFFu)
        throw std::runtime_error("the picture of " + std::to_string(w) + " x " + std::to_string(h) +
                                 " pixels is too large for one PNG chunk");

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png.reserve(png.size() + 3 * 12 + 13 + packedSize);
    std::vector<uint8_t> ihdr;
    put32be(ihdr, static_cast<uint32_t>(w));
    put32be(ihdr, static_cast<uint32_t>(h));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, filter set 0, no interlace
    putChunk(png, "IHDR", ihdr.data(), ihdr.size());
    putChunk(png, "IDAT", packed.data(), packedSize);
    putChunk(png, "IEND", nullptr, 0);
    return png;
}

std::vector<uint8_t> compositePng(const std::vector<uint8_t>& bmp) { return encodePng(BmpBuffer::fromBytes(bmp)); }

} // namespace uptake
