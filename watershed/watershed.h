#pragma once
// Seeded region growing over the composite: regions flood from the viable nuclei, from
// bright to dark, and every pixel no region claims (or where regions meet) turns white.
#include <cstdint>
#include <vector>

#include "analysis/nuclei.h"
#include "pipeline/bmp_buffer.h"

namespace uptake {

inline constexpr int kGridSide = 512;
inline constexpr int kGridCells = kGridSide * kGridSide;

// Grey levels and labels, one cell per pixel, cell (x, y) (y from the top) at flat index
// x * 512 + y. They live for the program's run; every run overwrites all cells.
struct WatershedGrids {
    std::vector<int32_t> wslevel = std::vector<int32_t>(kGridCells, 0);
    std::vector<int32_t> wslabel = std::vector<int32_t>(kGridCells, 0);
};

// The grids of this program run.
WatershedGrids& watershedGrids();

// Grows a region from every entry of nucpos over composite (a 512 x 512 buffer) and
// paints the unlabelled pixels of composite white (red, green and blue bytes 255).
// Throws std::invalid_argument when composite is not 512 x 512.
// Also throws std::invalid_argument, before anything is written, when an entry of nucpos
// lies outside the pixel data (below 55 or above composite.length()) or when a grid does
// not hold 512 x 512 cells. Nothing but the red, green and blue bytes of unlabelled
// pixels of composite changes; on return wslabel holds every cell's region (0 = none) and
// wslevel its grey level, 0 where the flooding labelled it, and 255 or 0 for a seed cell
// (0 when no other region touched its 3 x 3 block when it was first examined).
void Watershed(BmpBuffer& composite, const aoi& nucpos, WatershedGrids& grids);

// The grey level of a pixel: (blue + 2 * green) / 3 rounded half up, 0..255. Red does not
// count.
constexpr int32_t greyLevel(int blue, int green) { return (blue + 2 * green + 1) / 3; }

// One pixel of a seed region: index is its position, green is 255; the other fields are
// kept for the record's shape and stay 0.
struct cellinfo {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t x0 = 0;
    uint32_t y0 = 0;
    uint32_t index = 0;
    uint32_t green = 0;
};
// One seed region: its pixels in the order taken (nucsize is not used here).
struct ci {
    std::vector<cellinfo> pix;
    int32_t nucsize = 0;
};
using aci = std::vector<ci>;

// Collects the seed region of position p in work and appends it to regions. p always
// belongs to the region and its byte becomes 0; from there the region takes, breadth-first,
// every byte of 255 reached by the steps -2048, +2048, -4, +4 (in that order) with
// 54 < n < work.length(), setting each taken byte to 0 so that no later region takes it.
// Rows are not bounded: a step of 4 past a row's end lands on the next buffer row.
// The caller keeps 55 <= p <= work.length().
void GrowTheSeed(BmpBuffer& work, int64_t p, aci& regions);

} // namespace uptake
