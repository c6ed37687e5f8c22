#include "report/png_writer.h"

#include <libdeflate.h>
#include "report/quick_deflate.h"
#include <zlib.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace uptake {
namespace {

constexpr uint8_t kFilterNone = 0;
constexpr uint8_t kFilterUp = 2; // each byte minus the byte above it

// A file is laid out as
//   signature (8) | IHDR chunk (12 + 13) | IDAT length, type (8) | deflated rows | IDAT CRC (4) | IEND (12)
// so the rows are deflated straight into the file at kPackedAt and framed afterwards.
constexpr std::size_t kPackedAt = 8 + 25 + 8;
constexpr std::size_t kFrameBytes = kPackedAt + 4 + 12;

uint8_t* put32be(uint8_t* at, uint32_t v) {
    *at++ = static_cast<uint8_t>(v >> 24);
    *at++ = static_cast<uint8_t>(v >> 16);
    *at++ = static_cast<uint8_t>(v >> 8);
    *at++ = static_cast<uint8_t>(v);
    return at;
}

// Length and type of a chunk whose size data bytes follow at the returned pointer.
uint8_t* putChunkHead(uint8_t* at, const char type[4], std::size_t size) {
    at = put32be(at, static_cast<uint32_t>(size));
    return std::copy(type, type + 4, at);
}

// The CRC after a chunk's data; it covers the chunk type and the data.
uint8_t* putChunkCrc(uint8_t* chunk, std::size_t size) {
    return put32be(chunk + 8 + size, libdeflate_crc32(0, chunk + 4, 4 + size));
}

// Everything of the file around packedSize deflated bytes at file + kPackedAt; returns
// the file's length.
std::size_t frame(uint8_t* file, int w, int h, std::size_t packedSize) {
    // A chunk's length is a 31-bit number.
    if (packedSize > 0x7FFFFFFFu)
        throw std::runtime_error("the picture of " + std::to_string(w) + " x " + std::to_string(h) +
                                 " pixels is too large for one PNG chunk");
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t* at = std::copy(kSignature, kSignature + 8, file);
    uint8_t* ihdr = at;
    at = putChunkHead(at, "IHDR", 13);
    at = put32be(at, static_cast<uint32_t>(w));
    at = put32be(at, static_cast<uint32_t>(h));
    static constexpr uint8_t kForm[5] = {8, 2, 0, 0, 0}; // 8 bits, RGB, deflate, filter set 0, no interlace
    std::copy(kForm, kForm + 5, at);
    at = putChunkCrc(ihdr, 13);
    uint8_t* idat = at;
    putChunkHead(idat, "IDAT", packedSize);
    at = putChunkCrc(idat, packedSize);
    uint8_t* iend = at;
    putChunkHead(iend, "IEND", 0);
    at = putChunkCrc(iend, 0);
    return static_cast<std::size_t>(at - file);
}

// A buffer built by BmpBuffer's constructor or fromBytes always passes; the check keeps
// the pixel rows where they are read even if the header was written over.
void checkLayout(const BmpBuffer& b) {
    const int w = b.width();
    const int h = b.height();
    if (w <= 0 || h <= 0 || b.pixelDataOffset() != kHeaderBytes ||
        b.length() != kHeaderBytes + 4 * static_cast<int64_t>(w) * h)
        throw std::invalid_argument("cannot encode a BMP buffer of " + std::to_string(w) + " x " +
                                    std::to_string(h) + " pixels in " + std::to_string(b.length()) +
                                    " bytes with pixel-data offset " + std::to_string(b.pixelDataOffset()));
}

std::size_t scanlineBytes(const BmpBuffer& b) {
    return (1 + 3 * static_cast<std::size_t>(b.width())) * static_cast<std::size_t>(b.height());
}

// Each byte of the row minus the byte above it (modulo 256). Without SSE2, eight bytes
// to a word: the low seven bits of each byte are subtracted with its top bit set in the minuend, so no
// borrow crosses into the next byte, and the top bit is then set right by the xor.
void subtractRowAbove(uint8_t* row, const uint8_t* above, std::size_t n) {
    constexpr uint64_t kTop = 0x8080808080808080u;
    std::size_t i = 0;
#ifdef __SSE2__
    for (; i + 16 <= n; i += 16) { // sixteen bytes at once where the processor has SSE2
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_sub_epi8(a, b));
    }
#endif
    for (; i + 8 <= n; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, row + i, 8);
        std::memcpy(&b, above + i, 8);
        const uint64_t d = ((a | kTop) - (b & ~kTop)) ^ ((a ^ ~b) & kTop);
        std::memcpy(row + i, &d, 8);
    }
    for (; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] - above[i]);
}

// The pixel at src (blue, green, red, alpha) as red, green, blue at dst, and a zero after
// them that the next pixel overwrites: read as one little-endian word and byte-swapped it
// is alpha, red, green, blue, and shifted down a byte red, green, blue, zero.
inline void putRgbAndZero(uint8_t* dst, const uint8_t* src) {
    uint32_t v;
    std::memcpy(&v, src, 4);
    v = __builtin_bswap32(v) >> 8;
    std::memcpy(dst, &v, 4);
}

// The scanlines of b into out (scanlineBytes(b) bytes), top row first: the filter byte,
// then R, G, B per pixel, filtered by filter (kFilterNone or kFilterUp). The top row has
// nothing above it, so there "up" leaves the bytes as they are.
void scanlines(const BmpBuffer& b, uint8_t filter, uint8_t* out) {
    static_assert(std::endian::native == std::endian::little, "a pixel is read as one little-endian word");
    const int w = b.width();
    const int h = b.height();
    const std::size_t stride = 4 * static_cast<std::size_t>(w); // buffer rows are bottom-up
    const std::size_t line = 1 + 3 * static_cast<std::size_t>(w);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = b.data() + kHeaderBytes + stride * static_cast<std::size_t>(h - 1 - y);
        uint8_t* dst = out + line * static_cast<std::size_t>(y);
        *dst++ = filter;
        // The row's last pixel goes byte by byte, so nothing is written past the row.
        int x = 0;
        for (; x + 4 < w; x += 4, src += 16, dst += 12) { // four pixels a step, the loop's own work shared
            putRgbAndZero(dst, src);
            putRgbAndZero(dst + 3, src + 4);
            putRgbAndZero(dst + 6, src + 8);
            putRgbAndZero(dst + 9, src + 12);
        }
        for (; x + 1 < w; ++x, src += 4, dst += 3)
            putRgbAndZero(dst, src);
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
    // From the bottom row up, so that each row is filtered against the plain row above.
    if (filter == kFilterUp)
        for (int y = h - 1; y > 0; --y) {
            uint8_t* row = out + line * static_cast<std::size_t>(y);
            subtractRowAbove(row + 1, row + 1 - line, line - 1);
        }
}

[[noreturn]] void compressionFailed(const BmpBuffer& b) {
    throw std::runtime_error("cannot compress the picture of " + std::to_string(b.width()) + " x " +
                             std::to_string(b.height()) + " pixels");
}

} // namespace

std::vector<uint8_t> encodePng(const BmpBuffer& b) {
    checkLayout(b);
    std::vector<uint8_t> raw(scanlineBytes(b));
    scanlines(b, kFilterNone, raw.data());
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> png(kFrameBytes + packedSize);
    // The fastest level: the workbook's own zip container deflates every part again.
    if (compress2(png.data() + kPackedAt, &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED) !=
        Z_OK)
        compressionFailed(b);
    png.resize(frame(png.data(), b.width(), b.height(), packedSize));
    return png;
}

std::vector<uint8_t> compositePng(const std::vector<uint8_t>& bmp) { return encodePng(BmpBuffer::fromBytes(bmp)); }

QuickPngEncoder::QuickPngEncoder() = default;
QuickPngEncoder::~QuickPngEncoder() = default;

std::span<const uint8_t> QuickPngEncoder::encode(const BmpBuffer& b) {
    checkLayout(b);
    const std::size_t rows = scanlineBytes(b);
    const std::size_t bound = kFrameBytes + quickDeflateBound(rows);
    // Not value-initialised: the buffers are written before they are read, and clearing
    // two megabytes per view would cost more than the filtering.
    if (rows > m_rowsCapacity) {
        m_rows = std::make_unique_for_overwrite<uint8_t[]>(rows);
        m_rowsCapacity = rows;
    }
    if (bound > m_fileCapacity) {
        m_file = std::make_unique_for_overwrite<uint8_t[]>(bound);
        m_fileCapacity = bound;
    }
    scanlines(b, kFilterUp, m_rows.get());
    const std::size_t packedSize = quickDeflate(m_rows.get(), rows, m_file.get() + kPackedAt);
    return {m_file.get(), frame(m_file.get(), b.width(), b.height(), packedSize)};
}

} // namespace uptake
