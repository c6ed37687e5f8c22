#include "analysis/counts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "pipeline/errors.h"

namespace uptake {

// The two sweeps of the rule visit the same positions and feed separate sums, so one
// pass over the four buffers gives the same figures.
PixelCounts tallyPixels(const BmpBuffer& redDisplay, const BmpBuffer& greenDisplay, const BmpBuffer& rawGreen,
                         const BmpBuffer& rawRed, int threshold, int64_t pixelOffset) {
    const int64_t length = redDisplay.length();
    if (greenDisplay.length() != length || rawGreen.length() != length || rawRed.length() != length ||
        pixelOffset < 0 || pixelOffset > length || (length - pixelOffset) % 4 != 0)
        throw std::invalid_argument(
            "tallyPixels: buffer lengths " + std::to_string(length) + ", " + std::to_string(greenDisplay.length()) +
            ", " + std::to_string(rawGreen.length()) + ", " + std::to_string(rawRed.length()) +
            " with pixel-data offset " + std::to_string(pixelOffset) + " (one length of whole pixels needed)");

    // Whole pixels as little-endian words (blue lowest, then green, red, alpha): word k
    // starts at 0-based index pixelOffset + 4k, so its green byte is the one at position
    // p = pixelOffset + 2 + 4k and its red byte the one at p + 1.
    const uint8_t* const red = redDisplay.data() + pixelOffset;
    const uint8_t* const green = greenDisplay.data() + pixelOffset;
    const uint8_t* const rawG = rawGreen.data() + pixelOffset;
    const uint8_t* const rawR = rawRed.data() + pixelOffset;
    const int64_t pixels = (length - pixelOffset) / 4;
    const uint32_t black = static_cast<uint32_t>(std::clamp(threshold, -1, 255) + 1); // green > threshold
    int64_t allGreen = 0, neuriteGreen = 0, redCount = 0, both = 0, redInt = 0, neuriteRedInt = 0;

    // Four pixels side by side in 32-bit lanes, each test a lane mask of all ones or
    // none: subtracting a mask counts 1, and'ing a value with it keeps or drops the value.
    // Blocks of kBlock pixels keep every lane's sum below 2^32 (kBlock / 4 * 255), and each
    // block's sums go into the 64-bit totals, so the totals are the plain sums exactly.
    using Lanes = uint32_t __attribute__((vector_size(16)));
    constexpr int64_t kBlock = int64_t(1) << 16;
    int64_t k = 0;
    while (pixels - k >= 4) {
        const int64_t end = k + std::min(kBlock, (pixels - k) & ~int64_t(3));
        Lanes sAll{}, sNeurite{}, sRed{}, sBoth{}, sRedInt{}, sNeuriteRedInt{};
        for (; k < end; k += 4) {
            Lanes wr, wg, wrg, wrr;
            std::memcpy(&wr, red + 4 * k, 16);
            std::memcpy(&wg, green + 4 * k, 16);
            std::memcpy(&wrg, rawG + 4 * k, 16);
            std::memcpy(&wrr, rawR + 4 * k, 16);
            const Lanes g = (Lanes)((wg & 0xFF00u) != 0u);
            const Lanes r = (Lanes)((wr & 0xFF0000u) != 0u);
            const Lanes v = r & ((wrr >> 16) & 0xFFu);
            sAll -= (Lanes)(((wrg >> 8) & 0xFFu) >= black);
            sNeurite -= g;
            sRed -= r;
            sBoth -= g & r;
            sRedInt += v;
            sNeuriteRedInt += g & v;
        }
        for (int lane = 0; lane < 4; ++lane) {
            allGreen += sAll[lane];
            neuriteGreen += sNeurite[lane];
            redCount += sRed[lane];
            both += sBoth[lane];
            redInt += sRedInt[lane];
            neuriteRedInt += sNeuriteRedInt[lane];
        }
    }
    for (; k < pixels; ++k) {
        uint32_t wr, wg, wrg, wrr;
        std::memcpy(&wr, red + 4 * k, 4);
        std::memcpy(&wg, green + 4 * k, 4);
        std::memcpy(&wrg, rawG + 4 * k, 4);
        std::memcpy(&wrr, rawR + 4 * k, 4);
        const uint32_t g = (wg >> 8) & 0xFFu ? 1u : 0u;
        const uint32_t r = (wr >> 16) & 0xFFu ? 1u : 0u;
        const uint32_t v = r * ((wrr >> 16) & 0xFFu);
        allGreen += ((wrg >> 8) & 0xFFu) >= black;
        neuriteGreen += g;
        redCount += r;
        both += g & r;
        redInt += v;
        neuriteRedInt += g * v;
    }
    PixelCounts c;
    c.allGreen = allGreen;
    c.neuriteGreen = neuriteGreen;
    c.red = redCount;
    c.both = both;
    c.redIntensity = redInt;
    c.neuriteRedIntensity = neuriteRedInt;
    return c;
}

int64_t perCell(int64_t quantity, int viableEstimate) {
    const long double q = checkedDivide(static_cast<long double>(quantity), static_cast<long double>(viableEstimate));
    return static_cast<int64_t>(std::trunc(q + 0.5L));
}

} // namespace uptake
