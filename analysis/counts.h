#pragma once
// Pixel counts and the per-cell figures.
#include <cstdint>

#include "pipeline/bmp_buffer.h"

namespace uptake {

struct PixelCounts {
    int64_t allGreen = 0;            // raw green byte > threshold
    int64_t neuriteGreen = 0;        // green display byte != 0
    int64_t red = 0;                 // red display byte != 0
    int64_t both = 0;                // green and red display bytes != 0
    int64_t redIntensity = 0;        // sum of raw red over red pixels
    int64_t neuriteRedIntensity = 0; // sum of raw red over pixels counted in both
    friend bool operator==(const PixelCounts&, const PixelCounts&) = default;
};

// Sweeps green-byte positions p from pixelOffset + 2 in steps of 4 while p <= length of
// redDisplay: green bytes at p, red bytes at p + 1.
PixelCounts tallyPixels(const BmpBuffer& redDisplay, const BmpBuffer& greenDisplay, const BmpBuffer& rawGreen,
                         const BmpBuffer& rawRed, int threshold, int64_t pixelOffset);

// Trunc(quantity / viableEstimate + 0.5) in extended precision; throws FloatError for
// viableEstimate 0 ("Floating point division by zero", or "Invalid floating point operation"
// when quantity is 0 as well).
int64_t perCell(int64_t quantity, int viableEstimate);

} // namespace uptake
