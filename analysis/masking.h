#pragma once
// Neurite masking: the nuclei and a ring round them taken out of the green display.
#include <vector>

#include "analysis/nuclei.h"

namespace uptake {

// Blanks every pixel list of nucpix, then (when smallAreas) of smallpix, with
// extra + 1 growth passes through green pixels: green bytes (q) of green and red bytes
// (q + 1) of redsave become 0. Neighbours p + 2048, p - 2048, p + 4, p - 4, bounded by
// bmpoffset < q < length. redsave must hold a copy of the red display on entry.
void doTheGreenCircle(BmpBuffer& green, BmpBuffer& redsave, const std::vector<aoi>& nucpix,
                      const std::vector<aoi>& smallpix, int extra, bool smallAreas, int64_t bmpoffset);

} // namespace uptake
