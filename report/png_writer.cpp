#include "report/png_writer.h"

#include <libdeflate.h>
#include <zlib.h>
#ifdef __SSE2__
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "report/quick_deflate.h"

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

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Each byte of a minus the byte of b at its place (modulo 256), four bytes to a word: the
// low seven bits of each byte are subtracted with its top bit set in the minuend, so no
// borrow crosses into the next byte, and the top bit is then set right by the xor.
inline uint32_t subtractBytes(uint32_t a, uint32_t b) {
    constexpr uint32_t kTop = 0x80808080u;
    return ((a | kTop) - (b & ~kTop)) ^ ((a ^ ~b) & kTop);
}

// A pixel word (blue, green, red, alpha as little-endian bytes) as red, green, blue at
// dst, and a zero after them that the next pixel overwrites: byte-swapped the word is
// alpha, red, green, blue, and shifted down a byte red, green, blue, zero.
inline void putRgbAndZero(uint8_t* dst, uint32_t pixel) {
    const uint32_t v = __builtin_bswap32(pixel) >> 8;
    std::memcpy(dst, &v, 4);
}

// One scanline's pixels from the buffer row src: the plain pixels, or with Up each pixel
// minus the one above it, which lies in the next buffer row (rows are bottom-up). As the
// bytes are only reordered, the difference of the pixel words gives the filtered bytes.
template <bool Up>
void scanlinePixels(const uint8_t* src, std::size_t stride, int w, uint8_t* dst) {
    auto pixel = [stride](const uint8_t* p) { return Up ? subtractBytes(load32(p), load32(p + stride)) : load32(p); };
    // The row's last pixel goes byte by byte, so nothing is written past the row.
    int x = 0;
    for (; x + 4 < w; x += 4, src += 16, dst += 12) { // four pixels a step, the loop's own work shared
#ifdef __SSE2__
        if constexpr (Up) { // the four differences at once where the processor has SSE2
            const __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + stride)));
            const auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(d));
            const auto high = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(d, d)));
            putRgbAndZero(dst, static_cast<uint32_t>(low));
            putRgbAndZero(dst + 3, static_cast<uint32_t>(low >> 32));
            putRgbAndZero(dst + 6, static_cast<uint32_t>(high));
            putRgbAndZero(dst + 9, static_cast<uint32_t>(high >> 32));
            continue;
        }
#endif
        putRgbAndZero(dst, pixel(src));
        putRgbAndZero(dst + 3, pixel(src + 4));
        putRgbAndZero(dst + 6, pixel(src + 8));
        putRgbAndZero(dst + 9, pixel(src + 12));
    }
    for (; x + 1 < w; ++x, src += 4, dst += 3)
        putRgbAndZero(dst, pixel(src));
    const uint32_t last = pixel(src);
    dst[0] = static_cast<uint8_t>(last >> 16);
    dst[1] = static_cast<uint8_t>(last >> 8);
    dst[2] = static_cast<uint8_t>(last);
}

#ifdef __SSE2__
// The Up scanline with SSSE3's byte shuffle, where the processor has it: four pixels'
// differences reordered to red, green, blue in one step and written as one vector, whose
// last four bytes the next step overwrites. At least two pixels stay for scanlinePixels
// after it, so no write reaches past the row.
__attribute__((target("ssse3"))) void scanlineUpShuffled(const uint8_t* src, std::size_t stride, int w,
                                                         uint8_t* dst) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    for (; x + 6 <= w; x += 4, src += 16, dst += 12) {
        const __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + stride)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(d, order));
    }
    scanlinePixels<true>(src, stride, w - x, dst);
}

// Read at start-up, so the processor's features are found first.
const bool kHasSsse3 = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
#endif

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
        if (filter == kFilterUp && y > 0) {
#ifdef __SSE2__
            if (kHasSsse3) {
                scanlineUpShuffled(src, stride, w, dst);
                continue;
            }
#endif
            scanlinePixels<true>(src, stride, w, dst);
        } else {
            scanlinePixels<false>(src, stride, w, dst);
        }
    }
}

// The one colour a view may hold: the scanline place (0 red, 1 green, 2 blue) of the
// first pixel that is not black, when that pixel has only that colour; 0 for a black
// picture; -1 when the first such pixel has two or three. Later pixels are checked as
// their rows are read (oneChannelRows).
int firstColour(const BmpBuffer& b) {
    const uint8_t* p = b.data() + kHeaderBytes;
    const uint8_t* end = b.data() + b.length();
    for (; p < end; p += 4) {
        const uint32_t rgb = load32(p) & 0x00FFFFFFu; // blue, green, red; alpha dropped
        if (rgb == 0)
            continue;
        if (rgb == (rgb & 0x0000FFu))
            return 2;
        if (rgb == (rgb & 0x00FF00u))
            return 1;
        return rgb == (rgb & 0xFF0000u) ? 0 : -1;
    }
    return 0;
}

// The rows of b as values for quickDeflateOneChannel, filtered Up as scanlines() filters
// them: per scanline, each pixel's byte at place colour (its difference from the pixel
// above, past the top row). Returns false as soon as a row has a pixel with another
// colour, and the values are then not all written.
bool oneChannelRows(const BmpBuffer& b, int colour, uint8_t* values) {
    const int w = b.width();
    const int h = b.height();
    const std::size_t stride = 4 * static_cast<std::size_t>(w); // buffer rows are bottom-up
    const int shift = 8 * (2 - colour);                          // the colour's byte in a pixel word
    const uint32_t others = 0x00FFFFFFu & ~(0xFFu << shift);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = b.data() + kHeaderBytes + stride * static_cast<std::size_t>(h - 1 - y);
        const bool up = y > 0;
        uint8_t* dst = values + static_cast<std::size_t>(w) * static_cast<std::size_t>(y);
        uint32_t seen = 0;
        int x = 0;
#ifdef __SSE2__
        __m128i seenAll = _mm_setzero_si128();
        const __m128i byteMask = _mm_set1_epi32(0xFF);
        const __m128i count = _mm_cvtsi32_si128(shift);
        for (; x + 16 <= w; x += 16) {
            __m128i v[4];
            for (int k = 0; k < 4; ++k) {
                const uint8_t* at = src + 4 * static_cast<std::size_t>(x + 4 * k);
                const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                seenAll = _mm_or_si128(seenAll, pixels);
                const __m128i d =
                    up ? _mm_sub_epi8(pixels, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + stride))) : pixels;
                v[k] = _mm_and_si128(_mm_srl_epi32(d, count), byteMask);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                             _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3])));
        }
        seenAll = _mm_or_si128(seenAll, _mm_shuffle_epi32(seenAll, _MM_SHUFFLE(1, 0, 3, 2)));
        seenAll = _mm_or_si128(seenAll, _mm_shuffle_epi32(seenAll, _MM_SHUFFLE(2, 3, 0, 1)));
        seen = static_cast<uint32_t>(_mm_cvtsi128_si32(seenAll));
#endif
        for (; x < w; ++x) {
            const uint8_t* at = src + 4 * static_cast<std::size_t>(x);
            const uint32_t pixel = load32(at);
            seen |= pixel;
            dst[x] = static_cast<uint8_t>((up ? subtractBytes(pixel, load32(at + stride)) : pixel) >> shift);
        }
        if ((seen & others) != 0)
            return false;
    }
    return true;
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
    // A view of one colour (most are) is filtered to one byte a pixel and deflated from
    // those; the file inflates to the same scanlines as the general form's.
    const int colour = firstColour(b);
    const std::size_t pixels = static_cast<std::size_t>(b.width()) * static_cast<std::size_t>(b.height());
    if (colour >= 0) {
        if (pixels > m_valuesCapacity) {
            m_values = std::make_unique_for_overwrite<uint8_t[]>(pixels);
            m_valuesCapacity = pixels;
        }
        if (oneChannelRows(b, colour, m_values.get())) {
            const std::size_t packedSize = quickDeflateOneChannel(m_values.get(), b.width(), b.height(), colour,
                                                                  kFilterUp, m_file.get() + kPackedAt);
            return {m_file.get(), frame(m_file.get(), b.width(), b.height(), packedSize)};
        }
    }
    scanlines(b, kFilterUp, m_rows.get());
    const std::size_t packedSize = quickDeflate(m_rows.get(), rows, m_file.get() + kPackedAt);
    return {m_file.get(), frame(m_file.get(), b.width(), b.height(), packedSize)};
}

} // namespace uptake
