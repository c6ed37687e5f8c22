#include "analysis/nuclei.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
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

// The search proper, on a picture in two levels.
NucleusSearch searchTwoLevels(BmpBuffer& work, int64_t pixelOffset, int nucMin, int nucDiscrim, int nucMax) {
    const int64_t length = work.length();
    uint8_t* const d = work.data();

    NucleusSearch r;
    std::array<int, kBins> histogram{};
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
        if (n >= nucDiscrim && n <= nucMax) {
            r.viableSeeds.push_back(static_cast<int32_t>(p));
            r.viablePixels.emplace_back(list.begin(), list.end());
            r.totalViableArea += n;
            // A viable nucleus of 4000 pixels or more (possible when Max Size is above
            // 3999) enters the total area, viableSeeds and viablePixels but no histogram bin, so it
            // never decides the modal size; it still adds to viableEstimate through the total.
            if (n / kBinWidth < kBins)
                ++histogram[static_cast<std::size_t>(n / kBinWidth)];
        } else if (n >= nucMin && n < nucDiscrim) {
            r.smallSeeds.push_back(static_cast<int32_t>(p));
            r.smallPixels.emplace_back(list.begin(), list.end());
        }
    }

    // Of equally full bins the lowest wins; with no viable nucleus bin 0 does.
    int best = 0;
    for (int k = 1; k < kBins; ++k)
        if (histogram[static_cast<std::size_t>(k)] > histogram[static_cast<std::size_t>(best)])
            best = k;
    r.modalSize = best * static_cast<int>(kBinWidth) + 50;
    // Rounded half up in extended precision; modalSize >= 50, so never a division by zero.
    r.viableEstimate = static_cast<int>(
        std::trunc(static_cast<long double>(r.totalViableArea) / static_cast<long double>(r.modalSize) + 0.5L));
    return r;
}

} // namespace

NucleusSearch findNuclei(BmpBuffer& work, int64_t pixelOffset, int nucMin, int nucDiscrim, int nucMax) {
    checkPixelWalk(work, pixelOffset, "findNuclei");
    writeTwoLevels(work.data(), work.data(), pixelOffset, work.length());
    return searchTwoLevels(work, pixelOffset, nucMin, nucDiscrim, nucMax);
}

NucleusSearch findAndColourNuclei(const BmpBuffer& blue, BmpBuffer& work, int64_t pixelOffset, int nucMin,
                                  int nucDiscrim, int nucMax) {
    checkPixelWalk(blue, pixelOffset, "findAndColourNuclei");
    if (&work == &blue)
        throw std::invalid_argument("findAndColourNuclei: the work buffer must not be the blue display itself");
    // The copy in two levels, in work's memory when it has blue's size: one pass instead
    // of a copy and a pass over the copy.
    bool lanesFollowBlue;
    if (work.width() != blue.width() || work.height() != blue.height() || work.length() != blue.length()) {
        work = blue;
        lanesFollowBlue = writeTwoLevels(work.data(), work.data(), pixelOffset, work.length());
    } else {
        std::memcpy(work.data(), blue.data(), static_cast<std::size_t>(pixelOffset));
        lanesFollowBlue = writeTwoLevels(blue.data(), work.data(), pixelOffset, blue.length());
    }
    NucleusSearch r = searchTwoLevels(work, pixelOffset, nucMin, nucDiscrim, nucMax);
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
