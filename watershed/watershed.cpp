#include "watershed/watershed.h"

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>
#include <string>

#include "analysis/fill.h"

namespace uptake {

void growSeedRegion(BmpBuffer& work, int64_t p, SeedRegions& regions) {
    struct Positions {
        static int64_t entry(int64_t q) { return q; }
        static int64_t position(int64_t q) { return q; }
    };
    constexpr FillSteps kSteps = {-kRowBytes, kRowBytes, -4, 4};
    // The fill's queue holds plain positions; the records are then built at their final
    // size, which is cheaper than growing the 24-byte records as the queue.
    std::vector<int64_t> taken;
    fillFourNeighbours(work.data(), work.length(), p, kSteps, taken, Positions{});
    SeedRegion region;
    region.pix.reserve(1 + taken.size());
    auto add = [&region](int64_t q) {
        SeedPixel c;
        c.index = static_cast<uint32_t>(q);
        c.green = 255;
        region.pix.push_back(c);
    };
    add(p);
    for (const int64_t q : taken)
        add(q);
    regions.push_back(std::move(region));
}

namespace {

// Flat index of the cell of a byte position of the pixel data (any byte of the pixel).
inline int cellOf(int64_t pos) {
    const int64_t d = pos - kFirstPixel;
    const int x = static_cast<int>((d % kRowBytes) / 4);
    const int y = kGridSide - 1 - static_cast<int>(d / kRowBytes);
    return x * kGridSide + y;
}

// The 3 x 3 block of a cell, taken on the flat grid: the cell before (x, 0) is (x - 1, 511)
// and the cell after (x, 511) is (x + 1, 0).
//
//      i-513  i-1  i+511          (x-1,y-1) (x,y-1) (x+1,y-1)
//      i-512  i    i+512    =     (x-1,y)   (x,y)   (x+1,y)
//      i-511  i+1  i+513          (x-1,y+1) (x,y+1) (x+1,y+1)
//
// Cells whose flat index falls outside 0..262,143 count as unlabelled and are not read.
constexpr int kBlock[9] = {-513, -512, -511, -1, 0, 1, 511, 512, 513};
constexpr int kTile = 32;
constexpr int kNeighbours[8] = {-513, -512, -511, -1, 1, 511, 512, 513};

// The block's one label: h > 0 when every label other than 0 in the block equals h,
// 0 when the block holds no label, -1 when it holds two different labels.
inline int32_t blockLabel(const int32_t* label, int i) {
    int32_t h = 0;
    if (i >= 513 && i < kGridCells - 513) {
        // Away from the grid's ends: three runs of three neighbouring cells.
        for (const int column : {i - 512, i, i + 512}) {
            for (const int32_t t : {label[column - 1], label[column], label[column + 1]}) {
                if (t == 0)
                    continue;
                if (h == 0)
                    h = t;
                else if (t != h)
                    return -1;
            }
        }
        return h;
    }
    for (const int off : kBlock) {
        const int j = i + off;
        if (j < 0 || j >= kGridCells)
            continue;
        const int32_t t = label[j];
        if (t == 0)
            continue;
        if (h == 0)
            h = t;
        else if (t != h)
            return -1;
    }
    return h;
}

// The flooding, passes T = 254 .. -1, each over the cells in flat order, examining the
// cells whose level exceeds T; an examined cell whose block holds one label takes it and
// level 0. Changes take effect at once within a pass.
//
// Why only few examinations are needed, with the same result (an examination that changes
// nothing can be left out; what must be kept is every examination that changes something,
// at its place in the order, seeing the labels set before it):
//  1. Labels only appear, never change or vanish: an examined cell that is labelled sees
//     its own label in its block, so it can only take that same label again.
//  2. Examining a labelled cell changes at most its own level, and a level decides only
//     whether that same cell is examined, so it never alters any other examination.
//     A cell labelled by the flooding has level 0, which its later examinations rewrite.
//     A seed cell (level 255) is first examined in pass 254; if its block then holds only
//     its label its level becomes 0 and stays, otherwise its block holds a second label
//     for good (by 1) and its level stays 255. So each seed cell is examined once, in
//     pass 254 at its place, and never again.
//  3. An unlabelled cell whose block holds no label is left as it is. Once its block holds
//     a label it holds one for good (by 1), so its next examination is final: it takes
//     the label, or the block holds two labels, now and at every later examination, and
//     the cell stays unlabelled to the end.
//  4. Its level is its grey level g until it is labelled, so that next examination is the
//     first (pass T, flat index) after the moment its block gained a label with g > T:
//       - gained in pass T by the labelling of cell i, with g > T: in pass T itself when
//         the cell comes after i, else in pass T - 1 (none when T = -1);
//       - with g <= T (or before the flooding, next to a seed): in pass g - 1.
//     Cells are queued for exactly that pass, once (a flag keeps them from being queued
//     twice; by 3 a second queueing could not move the examination).
//  5. Within a pass the queued cells are taken in increasing flat index from a bit set.
//     A labelling at i queues into the running pass only cells after i, so the pass
//     visits an increasing sequence of cells, and each examined cell sees every label
//     that the full pass would have set before reaching it, and no other.
// By induction over the passes and, within a pass, over the flat index, the labels and
// levels equal those of the full passes after every examination that changes something,
// and hence at the end. Each cell is examined at most once (seed cells once, in pass 254).
void flood(int32_t* level, int32_t* label) {
    constexpr int kPasses = 256; // pass T is bucket T + 1
    std::array<std::vector<int32_t>, kPasses> due;
    std::vector<uint8_t> queued(kGridCells, 0);
    std::vector<uint64_t> now(kGridCells / 64, 0);

    // Seed cells are examined in pass 254, their unlabelled neighbours in pass g - 1. The
    // seed cells are collected first: a neighbour of grey 255 joins the same pass's list.
    std::vector<int32_t> seedCells;
    for (int i = 0; i < kGridCells; ++i) {
        if (label[i] == 0)
            continue;
        queued[i] = 1;
        seedCells.push_back(i);
    }
    due[255] = seedCells;
    for (const int32_t s : seedCells) {
        for (const int off : kNeighbours) {
            const int j = s + off;
            if (j < 0 || j >= kGridCells || queued[j])
                continue;
            queued[j] = 1;
            due[level[j]].push_back(j); // pass level - 1
        }
    }

    for (int T = 254; T >= -1; --T) {
        for (const int32_t i : due[T + 1])
            now[static_cast<std::size_t>(i) >> 6] |= uint64_t{1} << (i & 63);
        std::vector<int32_t>().swap(due[T + 1]);

        for (std::size_t w = 0; w < now.size(); ++w) {
            // Cells queued during the scan lie after the one examined, so re-reading the
            // word picks them up in order.
            while (now[w] != 0) {
                const uint64_t bits = now[w];
                now[w] = bits & (bits - 1);
                const int i = static_cast<int>(w * 64) + std::countr_zero(bits);
                const int32_t h = blockLabel(label, i);
                if (label[i] != 0) { // a seed cell in pass 254
                    if (h > 0)
                        level[i] = 0;
                    continue;
                }
                if (h <= 0)
                    continue; // two labels meet here: unlabelled for good
                label[i] = h;
                level[i] = 0;
                for (const int off : kNeighbours) {
                    const int j = i + off;
                    if (j < 0 || j >= kGridCells || queued[j] || label[j] != 0)
                        continue;
                    const int32_t g = level[j];
                    if (g > T) {
                        if (j > i) {
                            queued[j] = 1;
                            now[static_cast<std::size_t>(j) >> 6] |= uint64_t{1} << (j & 63);
                        } else if (T > -1) {
                            queued[j] = 1;
                            due[T].push_back(j); // pass T - 1
                        }
                    } else {
                        queued[j] = 1;
                        due[g].push_back(j); // pass g - 1
                    }
                }
            }
        }
    }
}

} // namespace

void watershed(BmpBuffer& composite, const PositionList& viableSeeds, WatershedGrids& grids) {
    if (composite.width() != kGridSide || composite.height() != kGridSide || composite.length() != kWorkingLength)
        throw std::invalid_argument("Watershed needs a 512 x 512 composite, got " + std::to_string(composite.width()) +
                                    " x " + std::to_string(composite.height()) + " (" +
                                    std::to_string(composite.length()) + " bytes)");
    if (grids.levels.size() != kGridCells || grids.labels.size() != kGridCells)
        throw std::invalid_argument("Watershed grids must hold 262144 cells, got " +
                                    std::to_string(grids.levels.size()) + " levels and " +
                                    std::to_string(grids.labels.size()) + " labels");
    for (std::size_t k = 0; k < viableSeeds.size(); ++k) {
        if (viableSeeds[k] < kFirstPixel || viableSeeds[k] > composite.length())
            throw std::invalid_argument("Watershed seed " + std::to_string(k) + " at position " +
                                        std::to_string(viableSeeds[k]) + " lies outside the pixel data (55.." +
                                        std::to_string(composite.length()) + ")");
    }

    int32_t* level = grids.levels.data();
    int32_t* label = grids.labels.data();
    // The buffer runs row by row and the grids column by column; tiles of 32 x 32 pixels
    // keep both sides in the cache.
    const uint8_t* px = composite.data() + kHeaderBytes; // first pixel, bottom-left
    std::fill(grids.labels.begin(), grids.labels.end(), 0);
    for (int x0 = 0; x0 < kGridSide; x0 += kTile) {
        for (int r0 = 0; r0 < kGridSide; r0 += kTile) {
            for (int x = x0; x < x0 + kTile; ++x) {
                int32_t* column = level + x * kGridSide + (kGridSide - 1);
                for (int r = r0; r < r0 + kTile; ++r) {
                    const uint8_t* p = px + static_cast<std::ptrdiff_t>(r) * kRowBytes + 4 * x;
                    column[-r] = greyLevel(p[0], p[1]);
                }
            }
        }
    }

    // The seed fill marks the pixels it takes, so it works on a scratch copy.
    BmpBuffer work = composite;
    SeedRegions regions;
    regions.reserve(viableSeeds.size());
    for (const int32_t p : viableSeeds)
        growSeedRegion(work, p, regions);

    // A cell in two regions keeps the later region's label.
    for (std::size_t k = 0; k < regions.size(); ++k) {
        for (const SeedPixel& c : regions[k].pix) {
            const int cell = cellOf(c.index);
            level[cell] = 255;
            label[cell] = static_cast<int32_t>(k + 1);
        }
    }

    flood(level, label);

    // Painting in tiles, as the grey levels: each pixel is painted or not on its own, so
    // the order of the cells does not matter.
    uint8_t* out = composite.data() + kHeaderBytes;
    for (int r0 = 0; r0 < kGridSide; r0 += kTile) {
        for (int x0 = 0; x0 < kGridSide; x0 += kTile) {
            for (int r = r0; r < r0 + kTile; ++r) {
                const int y = kGridSide - 1 - r;
                uint8_t* row = out + static_cast<std::ptrdiff_t>(r) * kRowBytes;
                for (int x = x0; x < x0 + kTile; ++x) {
                    if (label[x * kGridSide + y] != 0)
                        continue;
                    uint8_t* p = row + 4 * x;
                    p[0] = 255;
                    p[1] = 255;
                    p[2] = 255;
                }
            }
        }
    }
}

} // namespace uptake
