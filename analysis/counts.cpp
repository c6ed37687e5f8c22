#include "analysis/counts.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "pipeline/errors.h"

namespace uptake {

// The two sweeps of the rule visit the same positions and feed separate sums, so one
// pass over the four buffers gives the same figures.
PixelCounts countThePixs(const BmpBuffer& redDisplay, const BmpBuffer& greenDisplay, const BmpBuffer& rawGreen,
                         const BmpBuffer& rawRed, int threshold, int64_t bmpoffset) {
    const int64_t length = redDisplay.length();
    if (greenDisplay.length() != length || rawGreen.length() != length || rawRed.length() != length ||
        bmpoffset < 0 || bmpoffset > length || (length - bmpoffset) % 4 != 0)
        throw std::invalid_argument(
            "countThePixs: buffer lengths " + std::to_string(length) + ", " + std::to_string(greenDisplay.length()) +
            ", " + std::to_string(rawGreen.length()) + ", " + std::to_string(rawRed.length()) +
            " with pixel-data offset " + std::to_string(bmpoffset) + " (one length of whole pixels needed)");

    // Index i is the 0-based place of the green byte at position p = i + 1.
    const uint8_t* const red = redDisplay.data();
    const uint8_t* const green = greenDisplay.data();
    const uint8_t* const rawG = rawGreen.data();
    const uint8_t* const rawR = rawRed.data();
    int64_t allGreen = 0, neuriteGreen = 0, redCount = 0, both = 0, redInt = 0, neuriteRedInt = 0;
    for (int64_t i = bmpoffset + 1; i < length; i += 4) {
        allGreen += rawG[i] > threshold;
        const bool g = green[i] != 0;
        const bool r = red[i + 1] != 0;
        const int64_t v = r ? rawR[i + 1] : 0;
        neuriteGreen += g;
        redCount += r;
        both += g && r;
        redInt += v;
        neuriteRedInt += g ? v : 0;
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

int64_t perCell(int64_t quantity, int nuccount) {
    const long double q = checkedDivide(static_cast<long double>(quantity), static_cast<long double>(nuccount));
    return static_cast<int64_t>(std::trunc(q + 0.5L));
}

} // namespace uptake
