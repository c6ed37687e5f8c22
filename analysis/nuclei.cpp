#include "analysis/nuclei.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "analysis/fill.h"

namespace uptake {
namespace {

// Pixel lists hold positions as 32-bit numbers; a buffer must stay below that range.
constexpr int64_t kMaxListedLength = std::numeric_limits<int32_t>::max() - 1;

// The size histogram has 40 bins of 100 pixels: sizes 0 to 3999.
constexpr int kBins = 40;
constexpr int64_t kBinWidth = 100;

void checkPixelWalk(const BmpBuffer& work, int64_t pixelOffset, const char* who) {
    const int64_t length = work.length();
    if (length > kMaxListedLength || pixelOffset < kHeaderBytes || pixelOffset > length ||
        (length - pixelOffset) % 4 != 0)
        throw std::invalid_argument(std::string(who) + ": buffer length " + std::to_string(length) +
                                    " and pixel-data offset " + std::to_string(pixelOffset) +
                                    " do not make whole 4-byte pixels after the header");
}

// Whether none of the four pixels at bytes has a blue byte of 255.
inline bool noneWhite(const uint8_t* bytes) {
    uint64_t lo, hi;
    std::memcpy(&lo, bytes, 8);
    std::memcpy(&hi, bytes + 8, 8);
    // A blue byte of 255 is a blue byte of 0 in the complement.
    constexpr uint64_t kBlue = 0x000000FF000000FFull;
    const uint64_t a = ~lo & kBlue, b = ~hi & kBlue;
    return ((a & 0xFFu) != 0) & ((a >> 32) != 0) & ((b & 0xFFu) != 0) & ((b >> 32) != 0);
}

} // namespace

// Neighbours in the order
//
//                  p + rowStep
//                      1
//          p - 4   2   p   3   p + 4
//                      4
//                  p - rowStep
//
// each bounded on the side it moves towards only: p + rowStep and p + 4 by the buffer's
// length, p - 4 and p - rowStep by the header. The bounds are those of the byte string,
// not of the picture: p + 4 from a row's last pixel is the next row's first pixel.
// pixels is the fill's queue as well as its result (entries are position + 1), so no
// allocation happens when the caller's list already has the capacity.
int64_t fillArea(BmpBuffer& work, int64_t seed, PositionList& pixels, int64_t rowStep) {
    const int64_t length = work.length();
    if (seed < 1 || seed > length || rowStep <= 0 || length > kMaxListedLength)
        throw std::invalid_argument("fillArea: seed " + std::to_string(seed) + ", row step " +
                                    std::to_string(rowStep) + ", buffer length " + std::to_string(length));
    // length <= kMaxListedLength, so every position + 1 fits an entry.
    struct PositionPlusOne {
        static int32_t entry(int64_t q) { return static_cast<int32_t>(q + 1); }
        static int64_t position(int32_t e) { return static_cast<int64_t>(e) - 1; }
    };
    pixels.clear();
    fillFourNeighbours(work.data(), length, seed, FillSteps{rowStep, -4, 4, -rowStep}, pixels,
                       PositionPlusOne{});
    return 1 + static_cast<int64_t>(pixels.size());
}

namespace {

// Two levels: a pixel with any blue at all becomes white (blue, green, red 255); the
// alpha byte and the pixels without blue stay as they are. Reads the pixel bytes of from
// and writes those of to (the same buffer or one of the same length), from byte index
// pixelOffset to the end, whole 4-byte pixels. Little-endian word: blue is the low byte,
// alpha the high one. Returns whether no pixel left as it is has a red or green byte of
// 255: then the red and the green bytes of 255 lie exactly on the white pixels.
bool writeTwoLevels(const uint8_t* from, uint8_t* to, int64_t pixelOffset, int64_t length) {
    // Four pixels at a time in 32-bit lanes: a lane mask of all ones where blue is not 0.
    using Lanes = uint32_t __attribute__((vector_size(16)));
    Lanes strayLanes = {0, 0, 0, 0}; // all ones in a lane that met a stray red or green 255
    int64_t p = pixelOffset + 1;
    for (; p + 15 <= length; p += 16) {
        Lanes w;
        std::memcpy(&w, from + p - 1, 16);
        const Lanes blue = (Lanes)((w & 0xFFu) != 0u);
        strayLanes |= ~blue & ((Lanes)((w & 0xFF00u) == 0xFF00u) | (Lanes)((w & 0xFF0000u) == 0xFF0000u));
        w |= blue & 0x00FFFFFFu;
        std::memcpy(to + p - 1, &w, 16);
    }
    bool stray = (strayLanes[0] | strayLanes[1] | strayLanes[2] | strayLanes[3]) != 0;
    for (; p <= length; p += 4) {
        uint32_t w;
        std::memcpy(&w, from + p - 1, 4);
        if (w & 0xFFu)
            w |= 0x00FFFFFFu;
        else
            stray |= (w & 0xFF00u) == 0xFF00u || (w & 0xFF0000u) == 0xFF0000u;
        std::memcpy(to + p - 1, &w, 4);
    }
    return !stray;
}

// Sorts each area into its class as the search meets it, and gives the modal size and
// the count at the end.
class Classes {
public:
    Classes(int nucMin, int nucDiscrim, int nucMax) : m_min(nucMin), m_discrim(nucDiscrim), m_max(nucMax) {}

    // An area of n pixels met at seed p, listed (all but the seed) from first to last.
    void add(int64_t p, int64_t n, const int32_t* first, const int32_t* last) {
        if (n >= m_discrim && n <= m_max) {
            m_result.viableSeeds.push_back(static_cast<int32_t>(p));
            m_result.viablePixels.emplace_back(first, last);
            m_result.totalViableArea += n;
            // A viable nucleus of 4000 pixels or more (possible when Max Size is above
            // 3999) enters the total area, viableSeeds and viablePixels but no histogram bin, so it
            // never decides the modal size; it still adds to viableEstimate through the total.
            if (n / kBinWidth < kBins)
                ++m_histogram[static_cast<std::size_t>(n / kBinWidth)];
        } else if (n >= m_min && n < m_discrim) {
            m_result.smallSeeds.push_back(static_cast<int32_t>(p));
            m_result.smallPixels.emplace_back(first, last);
        }
    }

    NucleusSearch finish() {
        // Of equally full bins the lowest wins; with no viable nucleus bin 0 does.
        int best = 0;
        for (int k = 1; k < kBins; ++k)
            if (m_histogram[static_cast<std::size_t>(k)] > m_histogram[static_cast<std::size_t>(best)])
                best = k;
        m_result.modalSize = best * static_cast<int>(kBinWidth) + 50;
        // Rounded half up in extended precision; modalSize >= 50, so never a division by zero.
        m_result.viableEstimate = static_cast<int>(
            std::trunc(static_cast<long double>(m_result.totalViableArea) / static_cast<long double>(m_result.modalSize) + 0.5L));
        return std::move(m_result);
    }

private:
    NucleusSearch m_result;
    std::array<int, kBins> m_histogram{};
    int m_min, m_discrim, m_max;
};

// The search proper, on a picture in two levels.
NucleusSearch searchTwoLevels(BmpBuffer& work, int64_t pixelOffset, int nucMin, int nucDiscrim, int nucMax) {
    const int64_t length = work.length();
    uint8_t* const d = work.data();

    Classes classes(nucMin, nucDiscrim, nucMax);
    PositionList list;
    list.reserve(static_cast<std::size_t>((length - pixelOffset) / 4)); // the largest area possible

    // Buffer order: the fill clears the blue bytes of a whole area, so every area is met
    // once, at its first pixel, which becomes its seed.
    // Four pixels are skipped at once while none of their blue bytes is 255; a fill only
    // ever clears bytes, so a block found clear stays clear.
    for (int64_t p = pixelOffset + 1; p <= length; p += 4) {
        while (p + 15 <= length && noneWhite(d + p - 1))
            p += 16;
        if (p > length)
            break;
        if (d[p - 1] != 255)
            continue;
        const int64_t n = fillArea(work, p, list);
        classes.add(p, n, list.data(), list.data() + list.size());
    }
    return classes.finish();
}

// ---- The same search for the standard header, on one bit a pixel.
//
// With the pixels right after the 54-byte header, every pixel is in two levels, and the
// fill's steps of 4 and kRowBytes link pixel k (bit k) to k + 1 and k + 512 wherever
// both exist: a line of pixels with each row's last before the next row's first, as the
// fill has it. So the areas are the sets of white bits linked to each other, and
// 32 KB of bits stand in for the 1 MB of pixels the fill would walk.

// Writes from's pixels to to as the search leaves them: a pixel with a blue byte other
// than 0 gets blue 0, green and red 255 (white, then taken by the search, which takes
// every white pixel), every other pixel stays. Sets bit k of white for each such pixel k
// (white has a bit for every pixel, and 0 past the last). Returns what writeTwoLevels
// returns: whether no pixel left as it is has a red or green byte of 255.
bool writeTakenTwoLevels(const uint8_t* from, uint8_t* to, int64_t pixels, uint64_t* white) {
    const __m128i blueByte = _mm_set1_epi32(0xFF);
    const __m128i greenByte = _mm_set1_epi32(0xFF00), redByte = _mm_set1_epi32(0xFF0000);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u)), taken = _mm_set1_epi32(0x00FFFF00);
    const __m128i zero = _mm_setzero_si128();
    __m128i stray = zero;
    int64_t k = 0;
    for (; k + 64 <= pixels; k += 64) {
        uint64_t bits = 0;
        for (int part = 0; part < 4; ++part) {
            __m128i noBlue[4];
            for (int i = 0; i < 4; ++i) {
                const int64_t at = 4 * (k + 16 * part + 4 * i);
                const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
                noBlue[i] = _mm_cmpeq_epi32(_mm_and_si128(w, blueByte), zero);
                const __m128i full = _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(w, greenByte), greenByte),
                                                  _mm_cmpeq_epi32(_mm_and_si128(w, redByte), redByte));
                stray = _mm_or_si128(stray, _mm_and_si128(noBlue[i], full));
                const __m128i out = _mm_or_si128(_mm_and_si128(noBlue[i], w),
                                                 _mm_andnot_si128(noBlue[i], _mm_or_si128(_mm_and_si128(w, alpha), taken)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), out);
            }
            const __m128i none = _mm_packs_epi16(_mm_packs_epi32(noBlue[0], noBlue[1]), _mm_packs_epi32(noBlue[2], noBlue[3]));
            bits |= uint64_t(~_mm_movemask_epi8(none) & 0xFFFF) << (16 * part);
        }
        white[k / 64] = bits;
    }
    bool strayFound = _mm_movemask_epi8(stray) != 0;
    if (k < pixels) {
        uint64_t bits = 0;
        for (int64_t i = 0; k + i < pixels; ++i) {
            uint32_t w;
            std::memcpy(&w, from + 4 * (k + i), 4);
            if (w & 0xFFu) {
                w = (w & 0xFF000000u) | 0x00FFFF00u;
                bits |= uint64_t{1} << i;
            } else {
                strayFound |= (w & 0xFF00u) == 0xFF00u || (w & 0xFF0000u) == 0xFF0000u;
            }
            std::memcpy(to + 4 * (k + i), &w, 4);
        }
        white[k / 64] = bits;
    }
    return !strayFound;
}

// The areas of the white bits, taken run by run: each run of set bits along the line is
// taken whole, and the bits 512 above and below it looked through for runs to take next;
// a run is taken when one of its bits comes off the stack still set, from the start of
// the run. So every white bit linked to a taken one is taken, and no other.
class WhiteAreas {
public:
    WhiteAreas(uint64_t* white, int64_t pixels) : m_white(white), m_words((pixels + 63) / 64), m_pixels(pixels) {}

    // The first white pixel at or after k, or -1.
    int64_t nextWhite(int64_t k) const {
        int64_t w = k / 64;
        if (w >= m_words)
            return -1;
        uint64_t bits = m_white[w] & (~uint64_t{0} << (k % 64));
        while (bits == 0) {
            if (++w == m_words)
                return -1;
            bits = m_white[w];
        }
        return w * 64 + std::countr_zero(bits);
    }

    // Takes the area of white pixel seed: clears its bits and writes the list entry of
    // every pixel taken but the seed to out (room for every pixel). Returns the number
    // written.
    int64_t take(int64_t seed, int32_t* out, std::vector<int64_t>& stack) {
        int32_t* const start = out;
        stack.clear();
        stack.push_back(seed);
        while (!stack.empty()) {
            const int64_t at = stack.back();
            stack.pop_back();
            if (!(m_white[at / 64] >> (at % 64) & 1))
                continue;
            const int64_t a = runStart(at), b = runEnd(at);
            clear(a, b);
            for (int64_t k = a; k <= b; ++k) {
                *out = static_cast<int32_t>(kFirstPixel + 1 + 4 * k); // the green byte's position
                out += k != seed;
            }
            if (b >= kWorkingSize)
                pushRuns(std::max<int64_t>(a - kWorkingSize, 0), b - kWorkingSize, stack);
            if (a + kWorkingSize < m_pixels)
                pushRuns(a + kWorkingSize, std::min(b + kWorkingSize, m_pixels - 1), stack);
        }
        return out - start;
    }

private:
    // The first pixel of the run of white bits through k.
    int64_t runStart(int64_t k) const {
        int64_t w = k / 64;
        uint64_t gaps = ~m_white[w] & ((uint64_t{1} << (k % 64)) - 1);
        while (gaps == 0) {
            if (w == 0)
                return 0;
            gaps = ~m_white[--w];
        }
        return w * 64 + 64 - std::countl_zero(gaps);
    }
    // The last pixel of the run through k; the bits past the last pixel are 0.
    int64_t runEnd(int64_t k) const {
        int64_t w = k / 64;
        uint64_t gaps = ~m_white[w] & (~uint64_t{1} << (k % 64));
        while (gaps == 0)
            gaps = ~m_white[++w];
        return w * 64 + std::countr_zero(gaps) - 1;
    }
    void clear(int64_t a, int64_t b) {
        const int64_t wa = a / 64, wb = b / 64;
        const uint64_t fromA = ~uint64_t{0} << (a % 64), toB = ~uint64_t{0} >> (63 - b % 64);
        if (wa == wb) {
            m_white[wa] &= ~(fromA & toB);
            return;
        }
        m_white[wa] &= ~fromA;
        for (int64_t w = wa + 1; w < wb; ++w)
            m_white[w] = 0;
        m_white[wb] &= ~toB;
    }
    // Pushes the first pixel of every run of white bits among pixels from..to.
    void pushRuns(int64_t from, int64_t to, std::vector<int64_t>& stack) const {
        uint64_t before = 0; // the bit before, within the range
        for (int64_t w = from / 64; w <= to / 64; ++w) {
            uint64_t bits = m_white[w];
            if (w == from / 64)
                bits &= ~uint64_t{0} << (from % 64);
            if (w == to / 64)
                bits &= ~uint64_t{0} >> (63 - to % 64);
            for (uint64_t starts = bits & ~(bits << 1 | before); starts != 0; starts &= starts - 1)
                stack.push_back(w * 64 + std::countr_zero(starts));
            before = bits >> 63;
        }
    }

    uint64_t* m_white;
    int64_t m_words;
    int64_t m_pixels;
};

// The search on the bits of two levels that writeTakenTwoLevels gives.
NucleusSearch searchWhiteBits(std::vector<uint64_t>& white, int64_t pixels, int nucMin, int nucDiscrim, int nucMax) {
    Classes classes(nucMin, nucDiscrim, nucMax);
    const std::unique_ptr<int32_t[]> list(new int32_t[static_cast<std::size_t>(pixels)]);
    std::vector<int64_t> stack;
    WhiteAreas areas(white.data(), pixels);
    // Bit order is buffer order, and a take clears a whole area: every area is met once,
    // at its first pixel, which becomes its seed.
    for (int64_t k = areas.nextWhite(0); k >= 0; k = areas.nextWhite(k + 1)) {
        const int64_t listed = areas.take(k, list.get(), stack);
        classes.add(kFirstPixel + 4 * k, listed + 1, list.get(), list.get() + listed);
    }
    return classes.finish();
}

// The pixels of from (work's own bytes, or another buffer of work's length) written to
// work in two levels and searched: on one bit a pixel with the standard header, by the
// fill otherwise. lanesFollowBlue receives what writeTwoLevels returns.
NucleusSearch twoLevelsAndSearch(const uint8_t* from, BmpBuffer& work, int64_t pixelOffset, int nucMin,
                                 int nucDiscrim, int nucMax, bool& lanesFollowBlue) {
    if (pixelOffset != kHeaderBytes) {
        lanesFollowBlue = writeTwoLevels(from, work.data(), pixelOffset, work.length());
        return searchTwoLevels(work, pixelOffset, nucMin, nucDiscrim, nucMax);
    }
    const int64_t pixels = (work.length() - kHeaderBytes) / 4;
    // One word more than the pixels need, all 0: a run's end is found before it.
    std::vector<uint64_t> white(static_cast<std::size_t>((pixels + 63) / 64 + 1));
    lanesFollowBlue = writeTakenTwoLevels(from + kHeaderBytes, work.data() + kHeaderBytes, pixels, white.data());
    return searchWhiteBits(white, pixels, nucMin, nucDiscrim, nucMax);
}

} // namespace

NucleusSearch findNuclei(BmpBuffer& work, int64_t pixelOffset, int nucMin, int nucDiscrim, int nucMax) {
    checkPixelWalk(work, pixelOffset, "findNuclei");
    bool lanesFollowBlue;
    return twoLevelsAndSearch(work.data(), work, pixelOffset, nucMin, nucDiscrim, nucMax, lanesFollowBlue);
}

NucleusSearch findAndColourNuclei(const BmpBuffer& blue, BmpBuffer& work, int64_t pixelOffset, int nucMin,
                                  int nucDiscrim, int nucMax) {
    checkPixelWalk(blue, pixelOffset, "findAndColourNuclei");
    if (&work == &blue)
        throw std::invalid_argument("findAndColourNuclei: the work buffer must not be the blue display itself");
    // The copy in two levels, in work's memory when it has blue's size: one pass instead
    // of a copy and a pass over the copy.
    if (work.width() != blue.width() || work.height() != blue.height() || work.length() != blue.length())
        work = blue;
    else
        std::memcpy(work.data(), blue.data(), static_cast<std::size_t>(pixelOffset));
    bool lanesFollowBlue;
    NucleusSearch r = twoLevelsAndSearch(blue.data(), work, pixelOffset, nucMin, nucDiscrim, nucMax, lanesFollowBlue);
    // The recolouring fills walk the red or green bytes of 255 from each seed. When those
    // bytes lie exactly on the white pixels (and no byte before the pixels can be
    // reached, as with the standard header), the red and the green lane hold the same
    // areas as the blue lane did, shifted by a byte or two: the search took every area
    // whole (the areas taken before it were no longer white, but they are not connected
    // to it either), and recolouring one area leaves the others' bytes in the other lane
    // as they were. So each fill takes exactly the pixels the search listed for its
    // area, and those are cleared directly. A list entry is the blue byte's position + 1,
    // so it is the green byte's index and one less than the red byte's.
    if (!lanesFollowBlue || pixelOffset != kHeaderBytes) {
        recolourSmallAreas(work, r.smallSeeds);
        recolourViable(work, r.viableSeeds);
        return r;
    }
    uint8_t* d = work.data();
    for (std::size_t k = 0; k < r.smallSeeds.size(); ++k) { // lime: red 0
        d[r.smallSeeds[k] + 1] = 0;
        for (const int32_t e : r.smallPixels[k])
            d[e] = 0;
    }
    for (std::size_t k = 0; k < r.viableSeeds.size(); ++k) { // red: green 0
        d[r.viableSeeds[k]] = 0;
        for (const int32_t e : r.viablePixels[k])
            d[e - 1] = 0;
    }
    return r;
}

void recolourSmallAreas(BmpBuffer& work, const PositionList& smallSeeds) {
    PositionList scratch;
    scratch.reserve(4096);
    for (const int32_t s : smallSeeds)
        fillArea(work, static_cast<int64_t>(s) + 2, scratch); // red lane: yellow -> lime
}

void recolourViable(BmpBuffer& work, const PositionList& viableSeeds) {
    PositionList scratch;
    scratch.reserve(4096);
    for (const int32_t s : viableSeeds)
        fillArea(work, static_cast<int64_t>(s) + 1, scratch); // green lane: yellow -> red
}

} // namespace uptake
