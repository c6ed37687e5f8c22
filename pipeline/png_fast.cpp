#include "pipeline/png_fast.h"

#include <isa-l/igzip_lib.h>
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

inline __m128i absolute16(__m128i x) {
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}
inline __m128i choose(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// One pixel of filter type Type (Sub, Average or Paeth) from its filtered bytes x, the
// finished pixel to its left a, the one above b and the one above that c, all in the
// low byte lanes (Paeth widens them to 16-bit lanes, where a + b - 2c cannot overflow).
template <int Type>
[[gnu::always_inline]] inline __m128i undoPixel(__m128i x, __m128i a, __m128i b, __m128i c) {
    if constexpr (Type == 1) {
        return _mm_add_epi8(x, a);
    } else if constexpr (Type == 3) {
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
        return _mm_add_epi8(x, mean);
    } else {
        static_assert(Type == 4);
        const __m128i zero = _mm_setzero_si128();
        const __m128i a16 = _mm_unpacklo_epi8(a, zero), b16 = _mm_unpacklo_epi8(b, zero);
        const __m128i c16 = _mm_unpacklo_epi8(c, zero);
        const __m128i bc = _mm_sub_epi16(b16, c16), ac = _mm_sub_epi16(a16, c16);
        const __m128i pa = absolute16(bc), pb = absolute16(ac), pc = absolute16(_mm_add_epi16(bc, ac));
        const __m128i least = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
        __m128i pred = choose(_mm_cmpeq_epi16(pb, least), b16, c16);
        pred = choose(_mm_cmpeq_epi16(pa, least), a16, pred);
        return _mm_add_epi8(x, _mm_packus_epi16(pred, zero));
    }
}

// One row of filter type Type that uses the pixel to the left, pixel by pixel.
template <int Bpp, int Type>
void unfilterLeft(uint8_t* row, const uint8_t* prev, std::size_t n) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;
    eachPixel<Bpp>(n, [&](std::size_t i, auto last) {
        const __m128i b = Type == 1 ? zero : loadPixel<Bpp, decltype(last)::value>(prev + i);
        a = undoPixel<Type>(loadPixel<Bpp, decltype(last)::value>(row + i), a, b, c);
        storePixel<Bpp>(row + i, a);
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

// Two rows at once, top over prev and bottom over top, both of a filter type that uses
// the pixel to the left (Sub, Average, Paeth). Each row alone is one long chain of
// dependent steps; the bottom row's pixel k - 1 needs only the top row's pixels k - 1
// and k - 2, so it goes in the same step as the top row's pixel k, and the two chains
// run side by side. The top row's finished pixels reach the bottom row in registers,
// never through memory. Reads and writes follow the rules of loadPixel and storePixel: a
// word read reaches at most one byte into the next pixel of its row (not yet written in
// the two rows being undone), and a row's last pixel is read byte by byte.
template <int Bpp, int TopType, int BottomType>
void unfilterPair(uint8_t* top, uint8_t* bottom, const uint8_t* prev, std::size_t n) {
    const std::size_t m = n / Bpp; // pixels in a row, at least 1
    const __m128i zero = _mm_setzero_si128();
    __m128i topLeft = zero, aboveLeft = zero;    // top row: a and c
    __m128i topDone = zero, topDoneLeft = zero;  // top row's pixels k - 1 and k - 2
    __m128i bottomLeft = zero;                   // bottom row: a
    const auto topStep = [&](std::size_t k, auto last) __attribute__((always_inline)) {
        const __m128i b = loadPixel<Bpp, decltype(last)::value>(prev + k * Bpp);
        const __m128i x = undoPixel<TopType>(loadPixel<Bpp, decltype(last)::value>(top + k * Bpp), topLeft, b, aboveLeft);
        storePixel<Bpp>(top + k * Bpp, x);
        topLeft = x;
        aboveLeft = b;
        topDoneLeft = topDone;
        topDone = x;
    };
    // Pixel k - 1 of the bottom row, before topStep(k) moves topDone on.
    const auto bottomStep = [&](std::size_t k, auto last) __attribute__((always_inline)) {
        const __m128i x = undoPixel<BottomType>(loadPixel<Bpp, decltype(last)::value>(bottom + (k - 1) * Bpp),
                                                bottomLeft, topDone, topDoneLeft);
        storePixel<Bpp>(bottom + (k - 1) * Bpp, x);
        bottomLeft = x;
    };
    if (m == 1) {
        topStep(0, std::true_type{});
        bottomStep(1, std::true_type{});
        return;
    }
    topStep(0, std::false_type{});
    std::size_t k = 1;
    for (; k + 1 < m; ++k) {
        bottomStep(k, std::false_type{});
        topStep(k, std::false_type{});
    }
    bottomStep(k, std::false_type{});
    topStep(k, std::true_type{});
    bottomStep(k + 1, std::true_type{});
}

template <int Bpp, int TopType>
void unfilterPairBottom(int bottomType, uint8_t* top, uint8_t* bottom, const uint8_t* prev, std::size_t n) {
    switch (bottomType) {
    case 1: unfilterPair<Bpp, TopType, 1>(top, bottom, prev, n); break;
    case 3: unfilterPair<Bpp, TopType, 3>(top, bottom, prev, n); break;
    default: unfilterPair<Bpp, TopType, 4>(top, bottom, prev, n); break;
    }
}

template <int Bpp>
void unfilterPairOf(int topType, int bottomType, uint8_t* top, uint8_t* bottom, const uint8_t* prev, std::size_t n) {
    switch (topType) {
    case 1: unfilterPairBottom<Bpp, 1>(bottomType, top, bottom, prev, n); break;
    case 3: unfilterPairBottom<Bpp, 3>(bottomType, top, bottom, prev, n); break;
    default: unfilterPairBottom<Bpp, 4>(bottomType, top, bottom, prev, n); break;
    }
}

template <int Bpp>
void unfilterPixels(int type, uint8_t* row, const uint8_t* prev, std::size_t n) {
    switch (type) {
    case 1: unfilterLeft<Bpp, 1>(row, prev, n); break;
    case 2: unfilterUp(row, prev, n); break;
    case 3: unfilterLeft<Bpp, 3>(row, prev, n); break;
    case 4: unfilterLeft<Bpp, 4>(row, prev, n); break;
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

bool unfilterPngRows(uint8_t* rows, std::size_t rowStep, int height, const uint8_t* zeros, std::size_t n, int bpp) {
    const auto usesLeft = [](int type) { return type == 1 || type == 3 || type == 4; };
    for (int y = 0; y < height;) {
        uint8_t* in = rows + static_cast<std::size_t>(y) * rowStep;
        const uint8_t* prev = y == 0 ? zeros : in - rowStep + 1;
#if defined(__SSE2__)
        if ((bpp == 3 || bpp == 4) && n != 0 && n % static_cast<std::size_t>(bpp) == 0 && y + 1 < height &&
            usesLeft(in[0]) && usesLeft(in[rowStep])) {
            if (bpp == 3)
                unfilterPairOf<3>(in[0], in[rowStep], in + 1, in + rowStep + 1, prev, n);
            else
                unfilterPairOf<4>(in[0], in[rowStep], in + 1, in + rowStep + 1, prev, n);
            y += 2;
            continue;
        }
#endif
        if (!unfilterPngRow(in[0], in + 1, prev, n, bpp))
            return false;
        ++y;
    }
    return true;
}

void PngDecoder::FreeInflater::operator()(inflate_state* d) const {
    delete d;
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
    // The zlib header as zlib itself checks it: deflate with a window of at most 32 KB,
    // the check bits right and no preset dictionary. The inflater is less strict about
    // the window.
    if (m_compressed.size() < 2 || m_compressed.size() > UINT32_MAX || filtered >= UINT32_MAX)
        return false;
    const unsigned cmf = m_compressed[0], flg = m_compressed[1];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0)
        return false;
    if (!m_inflater)
        m_inflater.reset(new inflate_state);
    inflate_state& z = *m_inflater;
    isal_inflate_init(&z);
    z.crc_flag = ISAL_ZLIB;
    z.next_in = m_compressed.data();
    z.avail_in = static_cast<uint32_t>(m_compressed.size());
    z.next_out = m_rows.data();
    z.avail_out = static_cast<uint32_t>(filtered + 1);
    // The image data must inflate to exactly the rows the header announces: a byte more
    // would fill the room left for it.
    if (isal_inflate(&z) != ISAL_DECOMP_OK || z.block_state != ISAL_BLOCK_FINISH || z.total_out != filtered)
        return false;

    m_zeros.assign(stride, 0);
    if (!unfilterPngRows(m_rows.data(), stride + 1, height, m_zeros.data(), stride, channels))
        return false;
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
