#include "pipeline/png_fast.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace uptake {
namespace {

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The Paeth predictor, written with p - a = b - c, p - b = a - c and p - c = a + b - 2c so
// that it compiles to conditional moves.
inline int paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int ab = pa <= pb ? a : b;
    const int pab = pa <= pb ? pa : pb;
    return pab <= pc ? ab : c;
}

// Undoes the filter of one row in place; prev is the unfiltered row above (zeros for the
// first row). Returns false for an unknown filter type.
bool unfilter(int type, uint8_t* row, const uint8_t* prev, std::size_t n, int bpp) {
    switch (type) {
    case 0:
        return true;
    case 1:
        for (std::size_t i = bpp; i < n; ++i)
            row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
        return true;
    case 2:
        for (std::size_t i = 0; i < n; ++i)
            row[i] = static_cast<uint8_t>(row[i] + prev[i]);
        return true;
    case 3:
        for (std::size_t i = 0; i < std::size_t(bpp); ++i)
            row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
        for (std::size_t i = bpp; i < n; ++i)
            row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + prev[i]) >> 1));
        return true;
    case 4:
        // With no pixel to the left the predictor is the pixel above.
        for (std::size_t i = 0; i < std::size_t(bpp); ++i)
            row[i] = static_cast<uint8_t>(row[i] + prev[i]);
        for (std::size_t i = bpp; i < n; ++i)
            row[i] = static_cast<uint8_t>(row[i] + paeth(row[i - bpp], prev[i], prev[i - bpp]));
        return true;
    default:
        return false;
    }
}

} // namespace

bool decodeSimplePng(std::span<const uint8_t> file, int64_t maxPixels, SimplePng& out) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0)
        return false;

    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> compressed;
    bool seenHeader = false, seenData = false, dataEnded = false, seenEnd = false;
    std::size_t pos = 8;
    while (!seenEnd) {
        if (file.size() - pos < 12)
            return false;
        const uint32_t length = be32(file.data() + pos);
        if (length > file.size() - pos - 12)
            return false;
        const uint8_t* type = file.data() + pos + 4;
        const uint8_t* body = type + 4;
        for (int i = 0; i < 4; ++i)
            if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
                return false; // the general decoder refuses such names
        if (libdeflate_crc32(0, type, length + 4) != be32(body + length))
            return false;
        const bool critical = (type[0] & 0x20) == 0;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (seenHeader || pos != 8 || length != 13)
                return false;
            const uint32_t w = be32(body), h = be32(body + 4);
            const uint8_t depth = body[8], colour = body[9];
            // Sides beyond 65535 are left to the general decoder and its own limits.
            if (w == 0 || h == 0 || w > 65535 || h > 65535 || int64_t(w) * int64_t(h) > maxPixels)
                return false;
            if (depth != 8 || body[10] != 0 || body[11] != 0 || body[12] != 0)
                return false; // other depths, compression, filter method or interlacing
            channels = colour == 0 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : colour == 6 ? 4 : 0;
            if (channels == 0)
                return false; // palette pictures and unknown colour types
            width = static_cast<int>(w);
            height = static_cast<int>(h);
            seenHeader = true;
        } else if (!seenHeader) {
            return false;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            if (dataEnded)
                return false;
            seenData = true;
            compressed.insert(compressed.end(), body, body + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            seenEnd = true;
        } else if (std::memcmp(type, "tRNS", 4) == 0 || std::memcmp(type, "PLTE", 4) == 0 || critical) {
            return false; // transparency or palettes change the pixels; unknown critical chunks fail
        } else if (seenData) {
            dataEnded = true;
        }
        pos += 12 + static_cast<std::size_t>(length);
    }
    if (!seenData)
        return false;

    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    const std::size_t filtered = (stride + 1) * static_cast<std::size_t>(height);
    std::vector<uint8_t> raw(filtered);
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater)
        return false;
    std::size_t inflated = 0;
    // The image data must inflate to exactly the rows the header announces.
    if (libdeflate_zlib_decompress(inflater.get(), compressed.data(), compressed.size(), raw.data(), raw.size(),
                                   &inflated) != LIBDEFLATE_SUCCESS ||
        inflated != filtered)
        return false;

    out.width = width;
    out.height = height;
    out.channels = channels;
    out.pixels.resize(stride * static_cast<std::size_t>(height));
    std::vector<uint8_t> zeros(stride, 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = raw.data() + static_cast<std::size_t>(y) * (stride + 1);
        uint8_t* row = out.pixels.data() + static_cast<std::size_t>(y) * stride;
        std::memcpy(row, in + 1, stride);
        const uint8_t* prev = y == 0 ? zeros.data() : row - stride;
        if (!unfilter(in[0], row, prev, stride, channels))
            return false;
    }
    return true;
}

} // namespace uptake
