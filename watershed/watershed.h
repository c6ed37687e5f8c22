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
void Watershed(BmpBuffer& composite, const aoi& nucpos, WatershedGrids& grids);

} // namespace uptake
