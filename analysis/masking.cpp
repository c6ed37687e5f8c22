#include "analysis/masking.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace uptake {
namespace {

// Blanks one area and grows its zone through green pixels, pass by pass; with WithRed the
// red bytes of the same pixels in redBlanked as well.
//
//                 p + 2048
//                     1
//          p - 4  4   p   3  p + 4
//                     2
//                 p - 2048
//
// The ring holds the positions taken in the last pass; a pass examines them in the
// order taken, and what it takes becomes the next ring. Positions are green bytes:
// q + 1 is the red byte of the same pixel in redBlanked.
template <bool WithRed>
class RingGrowth {
public:
    RingGrowth(BmpBuffer& green, BmpBuffer* redBlanked, int64_t pixelOffset)
        : m_green(green.data()), m_red(WithRed ? redBlanked->data() : nullptr), m_length(green.length()),
          m_offset(pixelOffset) {}

    void mask(const PositionList& area, int extra) {
        // The area itself goes whatever its green value: first every green byte, then
        // every red byte.
        for (const int32_t q : area)
            m_green[q - 1] = 0;
        if constexpr (WithRed)
            for (const int32_t q : area)
                m_red[q] = 0;
        m_ring.assign(area.begin(), area.end());
        uint8_t* const green = m_green;
        uint8_t* const red = m_red;
        const int64_t length = m_length, offset = m_offset;
        PositionList& next = m_next;
        // Forced inline: four of these per ring position are the whole inner loop.
        auto take = [&](int64_t q) __attribute__((always_inline)) {
            if (green[q - 1] != 0) {
                green[q - 1] = 0;
                if constexpr (WithRed)
                    red[q] = 0;
                next.push_back(static_cast<int32_t>(q));
            }
        };
        for (int pass = 0; pass <= extra && !m_ring.empty(); ++pass) {
            next.clear();
            for (const int32_t entry : m_ring) {
                const int64_t p = entry;
                if (p + kRowBytes < length)
                    take(p + kRowBytes);
                if (p - kRowBytes > offset)
                    take(p - kRowBytes);
                if (p + 4 < length)
                    take(p + 4);
                if (p - 4 > offset)
                    take(p - 4);
            }
            m_ring.swap(next);
        }
    }

private:
    uint8_t* m_green; // m_green[q - 1] is the green buffer's byte at position q
    uint8_t* m_red;   // m_red[q] is redBlanked's byte at position q + 1 (null without WithRed)
    int64_t m_length;
    int64_t m_offset;
    PositionList m_ring, m_next;
};

// Whether every position of a lies in 1..length - 1: one unsigned maximum of position - 1
// over four lanes at a time (a position below 1 becomes a huge number).
bool allWithin(const PositionList& a, int64_t length) {
    using Lanes = uint32_t __attribute__((vector_size(16)));
    Lanes most = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= a.size(); i += 4) {
        Lanes v;
        std::memcpy(&v, a.data() + i, 16);
        v -= 1u;
        most = most > v ? most : v;
    }
    uint64_t m = std::max({most[0], most[1], most[2], most[3]});
    for (; i < a.size(); ++i)
        m = std::max<uint64_t>(m, static_cast<uint32_t>(a[i]) - 1u);
    return length >= 2 && length - 2 < 0xFFFFFFFFll && m <= static_cast<uint64_t>(length - 2);
}

void checkLists(const std::vector<PositionList>& lists, int64_t length, const char* who, const char* which) {
    for (const PositionList& a : lists) {
        if (a.empty() || allWithin(a, length))
            continue;
        const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
        if (*lo < 1 || *hi > length - 1)
            throw std::invalid_argument(std::string(who) + ": " + which + " holds position " +
                                        std::to_string(*lo < 1 ? *lo : *hi) + " outside 1.." +
                                        std::to_string(length - 1));
    }
}

template <bool WithRed>
void blankAll(BmpBuffer& green, BmpBuffer* redBlanked, const std::vector<PositionList>& viablePixels,
              const std::vector<PositionList>& smallPixels, int extra, bool smallAreas, int64_t pixelOffset,
              const char* who) {
    checkLists(viablePixels, green.length(), who, "nucpix");
    if (smallAreas)
        checkLists(smallPixels, green.length(), who, "smallpix");

    // One after another on the same buffers: what an earlier area took is 0 already and
    // neither taken again nor passed through by a later growth.
    RingGrowth<WithRed> growth(green, redBlanked, pixelOffset);
    for (const PositionList& area : viablePixels)
        growth.mask(area, extra);
    if (smallAreas)
        for (const PositionList& area : smallPixels)
            growth.mask(area, extra);
}

} // namespace

void blankNucleusRings(BmpBuffer& green, BmpBuffer& redBlanked, const std::vector<PositionList>& viablePixels,
                      const std::vector<PositionList>& smallPixels, int extra, bool smallAreas, int64_t pixelOffset) {
    if (&green == &redBlanked || green.length() != redBlanked.length() || pixelOffset < 0)
        throw std::invalid_argument("blankNucleusRings: green length " + std::to_string(green.length()) +
                                    ", redBlanked length " + std::to_string(redBlanked.length()) +
                                    ", pixel-data offset " + std::to_string(pixelOffset) +
                                    " (two distinct buffers of one length needed)");
    blankAll<true>(green, &redBlanked, viablePixels, smallPixels, extra, smallAreas, pixelOffset, "blankNucleusRings");
}

void blankNucleusRingsInGreen(BmpBuffer& green, const std::vector<PositionList>& viablePixels,
                              const std::vector<PositionList>& smallPixels, int extra, bool smallAreas,
                              int64_t pixelOffset) {
    if (pixelOffset < 0)
        throw std::invalid_argument("blankNucleusRingsInGreen: pixel-data offset " + std::to_string(pixelOffset));
    blankAll<false>(green, nullptr, viablePixels, smallPixels, extra, smallAreas, pixelOffset,
                    "blankNucleusRingsInGreen");
}

} // namespace uptake
