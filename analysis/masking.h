#pragma once
// Neurite masking: the nuclei and a ring round them taken out of the green display.
#include <vector>

#include "analysis/nuclei.h"

namespace uptake {

// Blanks every pixel list of viablePixels, then (when smallAreas) of smallPixels, with
// extra + 1 growth passes through green pixels: green bytes (q) of green and red bytes
// (q + 1) of redBlanked become 0. Neighbours p + 2048, p - 2048, p + 4, p - 4, bounded by
// pixelOffset < q < length. redBlanked must hold a copy of the red display on entry.
void blankNucleusRings(BmpBuffer& green, BmpBuffer& redBlanked, const std::vector<PositionList>& viablePixels,
                      const std::vector<PositionList>& smallPixels, int extra, bool smallAreas, int64_t pixelOffset);

// The same blanking of green alone, for when no blanked red display is wanted: green ends
// exactly as blankNucleusRings leaves it, since the growth reads only green.
void blankNucleusRingsInGreen(BmpBuffer& green, const std::vector<PositionList>& viablePixels,
                              const std::vector<PositionList>& smallPixels, int extra, bool smallAreas,
                              int64_t pixelOffset);

} // namespace uptake
