#include "pipeline/png_fast.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Byte by byte: every filter type and pixel size.
bool unfilterBytes(int type, uint8_t* row, const uint8_t* prev, std::size_t n, int bpp) {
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

#if defined(__SSE2__)
// Pixels of 3 or 4 bytes, one pixel per step in the low lanes of a vector: the left
// neighbour of a pixel is the pixel just finished, so pixels cannot go side by side,
// but their bytes can. Every lane computes the byte rule above exactly: the same sums
// modulo 256, the same floor of the average, the same Paeth choice and tie order.
// Pixels move between memory and vector through a general register. A 3-byte pixel is
// read as the word of its bytes and the next byte, which only the unused fourth lane
// sees: that byte is not written before the next step reads it, and nothing written
// earlier overlaps the word, so no read waits for a store. The last pixel of a row is
// read byte by byte, as nothing after the row need be readable. A 3-byte pixel is
// written as two bytes and one, never as a word that would reach into the next pixel.
template <int Bpp, bool Last = false>
__m128i loadPixel(const uint8_t* p) {
    uint32_t v;
    if constexpr (Bpp == 4 || !Last)
        std::memcpy(&v, p, 4);
    else
        v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return _mm_cvtsi32_si128(static_cast<int>(v));
}
template <int Bpp>
void storePixel(uint8_t* p, __m128i x) {
    const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(x));
    if constexpr (Bpp == 4) {
        std::memcpy(p, &v, 4);
    } else {
        const uint16_t low = static_cast<uint16_t>(v);
        std::memcpy(p, &low, 2);
        p[2] = static_cast<uint8_t>(v >> 16);
    }
}

// Runs step(i, last) for every pixel of a row of n bytes, the last pixel with last set.
template <int Bpp, class Step>
[[gnu::always_inline]] inline void eachPixel(std::size_t n, Step step) {
    if (n < Bpp)
        return;
    std::size_t i = 0;
    for (; i + 2 * Bpp <= n; i += Bpp)
        step(i, std::false_type{});
    step(i, std::true_type{});
}

template <int Bpp>
void unfilterSub(uint8_t* row, std::size_t n) {
    __m128i a = _mm_setzero_si128();
    eachPixel<Bpp>(n, [&](std::size_t i, auto last) {
        a = _mm_add_epi8(loadPixel<Bpp, decltype(last)::value>(row + i), a);
        storePixel<Bpp>(row + i, a);
    });
}

template <int Bpp>
void unfilterAverage(uint8_t* row, const uint8_t* prev, std::size_t n) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    eachPixel<Bpp>(n, [&](std::size_t i, auto last) {
        const __m128i b = loadPixel<Bpp, decltype(last)::value>(prev + i);
        // (a + b) >> 1: the rounded-up average less the bit it rounded up by.
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(loadPixel<Bpp, decltype(last)::value>(row + i), mean);
        storePixel<Bpp>(row + i, a);
    });
}

inline __m128i absolute16(__m128i x) {
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}
inline __m128i choose(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <int Bpp>
void unfilterPaeth(uint8_t* row, const uint8_t* prev, std::size_t n) {
    const __m128i zero = _mm_setzero_si128();
    // Pixels in 16-bit lanes, where a + b - 2c cannot overflow.
    __m128i a = zero, c = zero;
    eachPixel<Bpp>(n, [&](std::size_t i, auto last) {
        const __m128i b = _mm_unpacklo_epi8(loadPixel<Bpp, decltype(last)::value>(prev + i), zero);
        const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
        const __m128i pa = absolute16(bc), pb = absolute16(ac), pc = absolute16(_mm_add_epi16(bc, ac));
        const __m128i least = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
        // Ties go to a, then b, then c.
        __m128i pred = choose(_mm_cmpeq_epi16(pb, least), b, c);
        pred = choose(_mm_cmpeq_epi16(pa, least), a, pred);
        const __m128i x = _mm_add_epi8(loadPixel<Bpp, decltype(last)::value>(row + i), _mm_packus_epi16(pred, zero));
        storePixel<Bpp>(row + i, x);
        a = _mm_unpacklo_epi8(x, zero);
        c = b;
    });
}

void unfilterUp(uint8_t* row, const uint8_t* prev, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(x, b));
    }
    for (; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + prev[i]);
}

template <int Bpp>
void unfilterPixels(int type, uint8_t* row, const uint8_t* prev, std::size_t n) {
    switch (type) {
    case 1: unfilterSub<Bpp>(row, n); break;
    case 2: unfilterUp(row, prev, n); break;
    case 3: unfilterAverage<Bpp>(row, prev, n); break;
    case 4: unfilterPaeth<Bpp>(row, prev, n); break;
    default: break;
    }
}
#endif

} // namespace

bool unfilterPngRow(int type, uint8_t* row, const uint8_t* prev, std::size_t n, int bpp) {
#if defined(__SSE2__)
    if (type >= 1 && type <= 4 && n % static_cast<std::size_t>(bpp) == 0) {
        if (bpp == 3) {
            unfilterPixels<3>(type, row, prev, n);
            return true;
        }
        if (bpp == 4) {
            unfilterPixels<4>(type, row, prev, n);
            return true;
        }
        if (type == 2) {
            unfilterUp(row, prev, n);
            return true;
        }
    }
#endif
    return unfilterBytes(type, row, prev, n, bpp);
}

void PngDecoder::FreeInflater::operator()(libdeflate_decompressor* d) const {
    libdeflate_free_decompressor(d);
}

PngDecoder::PngDecoder() = default;
PngDecoder::~PngDecoder() = default;

// Bytes after the last row that a reader of whole words may touch.
constexpr std::size_t kReadPast = 4;

bool PngDecoder::decode(std::span<const uint8_t> file, int64_t maxPixels) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    m_width = m_height = m_channels = 0;
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0)
        return false;

    int width = 0, height = 0, channels = 0;
    m_compressed.clear();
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
            m_compressed.insert(m_compressed.end(), body, body + length);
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

    // The rows stay where they were inflated, each behind its filter type byte, and are
    // unfiltered in place.
    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    const std::size_t filtered = (stride + 1) * static_cast<std::size_t>(height);
    if (m_rows.size() < filtered + kReadPast)
        m_rows.resize(filtered + kReadPast);
    if (!m_inflater) {
        m_inflater.reset(libdeflate_alloc_decompressor());
        if (!m_inflater)
            return false;
    }
    std::size_t inflated = 0;
    // The image data must inflate to exactly the rows the header announces.
    if (libdeflate_zlib_decompress(m_inflater.get(), m_compressed.data(), m_compressed.size(), m_rows.data(),
                                   filtered, &inflated) != LIBDEFLATE_SUCCESS ||
        inflated != filtered)
        return false;

    m_zeros.assign(stride, 0);
    for (int y = 0; y < height; ++y) {
        uint8_t* in = m_rows.data() + static_cast<std::size_t>(y) * (stride + 1);
        const uint8_t* prev = y == 0 ? m_zeros.data() : in - stride;
        if (!unfilterPngRow(in[0], in + 1, prev, stride, channels))
            return false;
    }
    m_rowStep = stride + 1;
    m_width = width;
    m_height = height;
    m_channels = channels;
    return true;
}

void PngDecoder::release(std::size_t keepBytes) {
    if (m_rows.capacity() > keepBytes) {
        std::vector<uint8_t>().swap(m_rows);
        m_width = m_height = m_channels = 0;
    }
    if (m_compressed.capacity() > keepBytes)
        std::vector<uint8_t>().swap(m_compressed);
    if (m_zeros.capacity() > keepBytes)
        std::vector<uint8_t>().swap(m_zeros);
}

bool decodeSimplePng(std::span<const uint8_t> file, int64_t maxPixels, SimplePng& out) {
    PngDecoder png;
    if (!png.decode(file, maxPixels))
        return false;
    const std::size_t stride = static_cast<std::size_t>(png.width()) * png.channels();
    out.width = png.width();
    out.height = png.height();
    out.channels = png.channels();
    out.pixels.resize(stride * static_cast<std::size_t>(png.height()));
    for (int y = 0; y < png.height(); ++y)
        std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * stride, png.row(y), stride);
    return true;
}

} // namespace uptake
