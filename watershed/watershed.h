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
// x * 512 + y. They belong to the caller (the window keeps one set, each batch worker its
// own); every run overwrites all cells, so nothing of one run leaks into the next.
struct WatershedGrids {
    std::vector<int32_t> levels = std::vector<int32_t>(kGridCells, 0);
    std::vector<int32_t> labels = std::vector<int32_t>(kGridCells, 0);

    // Working memory of a run, kept with the grids so that a run allocates nothing once
    // they have served a picture or two. Sized by the first run; what it holds between
    // runs means nothing.
    struct Scratch {
        std::vector<uint8_t> grey;       // grey level of each cell, flat order
        std::vector<uint16_t> narrowLabels; // the labels while they fit 16 bits
        std::vector<uint64_t> unflagged; // one bit per cell and margin: neither labelled nor due
        std::vector<uint64_t> dueNow;    // one bit per cell due in the running pass
        std::vector<uint64_t> dueWords;  // one bit per word of dueNow that may be non-zero
        std::vector<std::vector<int32_t>> dueLater; // cells due in pass T, at T + 1
        std::vector<int32_t> seedCells;  // cells of the seed regions, region by region
        std::vector<int32_t> keptSeeds;  // seed cells whose level stays 255
        std::vector<int32_t> unlabelled; // cells no region took, in flat order
        std::vector<int32_t> seedBytes;  // positions the seed fill took, region by region
        std::vector<int32_t> regionEnds; // where each region's positions end in seedBytes
        std::vector<uint8_t> seedWas;    // the byte at each region's seed before the fill
    } scratch;

    // Where the processor has SSE4.1 the flooding finds each block's label with it; tests
    // clear this to run the SSE2 form as well, whatever the processor.
    bool allowSse41 = true;
};

// Grows a region from every entry of viableSeeds over composite (a 512 x 512 buffer) and
// paints the unlabelled pixels of composite white (red, green and blue bytes 255).
// Throws std::invalid_argument when composite is not 512 x 512.
// Also throws std::invalid_argument, before anything is written, when an entry of viableSeeds
// lies outside the pixel data (below 55 or above composite.length()) or when a grid does
// not hold 512 x 512 cells. Nothing but the red, green and blue bytes of unlabelled
// pixels of composite changes; on return labels holds every cell's region (0 = none) and
// levels its grey level, 0 where the flooding labelled it, and 255 or 0 for a seed cell
// (0 when no other region touched its 3 x 3 block when it was first examined).
void watershed(BmpBuffer& composite, const PositionList& viableSeeds, WatershedGrids& grids);

// The grey level of a pixel: (blue + 2 * green) / 3 rounded half up, 0..255. Red does not
// count.
constexpr int32_t greyLevel(int blue, int green) { return (blue + 2 * green + 1) / 3; }

// One pixel of a seed region: index is its position, green is 255; the other fields are
// kept for the record's shape and stay 0.
struct SeedPixel {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t x0 = 0;
    uint32_t y0 = 0;
    uint32_t index = 0;
    uint32_t green = 0;
};
// One seed region: its pixels in the order taken (nucsize is not used here).
struct SeedRegion {
    std::vector<SeedPixel> pix;
    int32_t nucsize = 0;
};
using SeedRegions = std::vector<SeedRegion>;

// Collects the seed region of position p in work and appends it to regions. p always
// belongs to the region and its byte becomes 0; from there the region takes, breadth-first,
// every byte of 255 reached by the steps -2048, +2048, -4, +4 (in that order) with
// 54 < n < work.length(), setting each taken byte to 0 so that no later region takes it.
// Rows are not bounded: a step of 4 past a row's end lands on the next buffer row.
// The caller keeps 55 <= p <= work.length().
void growSeedRegion(BmpBuffer& work, int64_t p, SeedRegions& regions);

} // namespace uptake
