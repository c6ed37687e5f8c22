#pragma once
// Small pictures for the analysis tests, and the plain forms of the analysis rules that
// the fast code is checked against.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analysis/nuclei.h"
#include "pipeline/bmp_buffer.h"

namespace uptake::testing {

constexpr int64_t kOffset = kHeaderBytes; // pixelOffset of every working buffer

// Pixel position of column x in row r counted from the bottom of a 512-wide buffer.
inline int64_t px(int x, int r) { return kFirstPixel + kRowBytes * r + 4 * static_cast<int64_t>(x); }

enum Lane { kBlue = 0, kGreen = 1, kRed = 2 };

inline void set(BmpBuffer& b, int x, int r, Lane lane, uint8_t v) { b.at(px(x, r) + lane) = v; }
inline uint8_t get(const BmpBuffer& b, int x, int r, Lane lane) { return b.at(px(x, r) + lane); }

// A 512-wide picture whose lower left corner is drawn by rows, the top row first as it
// is seen: '#' sets the blue byte to 255, any other character leaves the pixel black.
inline BmpBuffer blueArt(const std::vector<std::string>& topDown, int height = 0) {
    const int h = height > 0 ? height : static_cast<int>(topDown.size());
    BmpBuffer b(kWorkingSize, h);
    for (std::size_t i = 0; i < topDown.size(); ++i) {
        const int r = static_cast<int>(topDown.size() - 1 - i);
        for (std::size_t x = 0; x < topDown[i].size(); ++x)
            if (topDown[i][x] == '#')
                set(b, static_cast<int>(x), r, kBlue, 255);
    }
    return b;
}

// n consecutive pixels in buffer order from the start of row r: one area, because a row
// continues in the next buffer row. Returns the first row left free above it.
inline int paintRun(BmpBuffer& b, int r, int n, Lane lane = kBlue) {
    for (int i = 0; i < n; ++i)
        b.at(px(0, r) + 4 * i + lane) = 255;
    return r + (n + kWorkingSize - 1) / kWorkingSize;
}

// ---- The rules written out plainly, position by position, as the fast code must obey them.

// The fill with its explicit wave list, wave by wave.
inline int64_t plainFill(BmpBuffer& b, int64_t seed, PositionList& pixels) {
    const int64_t length = b.length();
    pixels.clear();
    std::vector<uint32_t> wave{static_cast<uint32_t>(seed)};
    b.at(seed) = 0;
    int64_t size = 0;
    while (!wave.empty()) {
        const std::size_t n = wave.size();
        for (std::size_t i = 0; i < n; ++i) {
            const int64_t p = wave[i];
            const int64_t candidates[4] = {p + 2048, p - 4, p + 4, p - 2048};
            const bool inBounds[4] = {p + 2048 < length, p - 4 > 54, p + 4 < length, p - 2048 > 54};
            for (int k = 0; k < 4; ++k) {
                const int64_t q = candidates[k];
                if (inBounds[k] && b.at(q) == 255) {
                    wave.push_back(static_cast<uint32_t>(q));
                    b.at(q) = 0;
                    pixels.push_back(static_cast<int32_t>(q + 1));
                }
            }
        }
        size += static_cast<int64_t>(n);
        wave.erase(wave.begin(), wave.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return size;
}

inline NucleusSearch plainSearch(BmpBuffer& b, int64_t pixelOffset, int nucMin, int nucDiscrim, int nucMax) {
    for (int64_t p = pixelOffset + 1; p <= b.length(); p += 4)
        if (b.at(p) != 0)
            b.at(p) = b.at(p + 1) = b.at(p + 2) = 255;
    NucleusSearch r;
    std::vector<int> histogram(40, 0);
    for (int64_t p = pixelOffset + 1; p <= b.length(); p += 4) {
        if (b.at(p) != 255)
            continue;
        PositionList list;
        const int64_t n = plainFill(b, p, list);
        if (n >= nucDiscrim && n <= nucMax) {
            r.viableSeeds.push_back(static_cast<int32_t>(p));
            r.viablePixels.push_back(list);
            r.totalViableArea += n;
            if (n / 100 < 40)
                ++histogram[static_cast<std::size_t>(n / 100)];
        } else if (n >= nucMin && n < nucDiscrim) {
            r.smallSeeds.push_back(static_cast<int32_t>(p));
            r.smallPixels.push_back(list);
        }
    }
    int best = 0;
    for (int k = 1; k <= 39; ++k)
        if (histogram[static_cast<std::size_t>(k)] > histogram[static_cast<std::size_t>(best)])
            best = k;
    r.modalSize = best * 100 + 50;
    const long double q = static_cast<long double>(r.totalViableArea) / r.modalSize + 0.5L;
    r.viableEstimate = static_cast<int>(q); // truncation toward zero of a non-negative value
    return r;
}

inline void plainRecolour(BmpBuffer& b, const PositionList& seeds, int lane) {
    for (const int32_t s : seeds) {
        PositionList scratch;
        plainFill(b, s + lane, scratch);
    }
}

inline void plainMaskOne(BmpBuffer& green, BmpBuffer& redBlanked, const PositionList& area, int extra, int64_t pixelOffset) {
    std::vector<int32_t> ring = area;
    for (const int32_t q : ring)
        green.at(q) = 0;
    for (const int32_t q : ring)
        redBlanked.at(q + 1) = 0;
    for (int pass = 0; pass <= extra; ++pass) {
        const std::size_t m = ring.size();
        for (std::size_t i = 0; i < m; ++i) {
            const int64_t p = ring[i];
            const int64_t candidates[4] = {p + 2048, p - 2048, p + 4, p - 4};
            const bool inBounds[4] = {p + 2048 < green.length(), p - 2048 > pixelOffset, p + 4 < green.length(),
                                      p - 4 > pixelOffset};
            for (int k = 0; k < 4; ++k) {
                const int64_t q = candidates[k];
                if (inBounds[k] && green.at(q) != 0) {
                    ring.push_back(static_cast<int32_t>(q));
                    green.at(q) = 0;
                    redBlanked.at(q + 1) = 0;
                }
            }
        }
        ring.erase(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(m));
    }
}

inline void plainMask(BmpBuffer& green, BmpBuffer& redBlanked, const NucleusSearch& nuc, int extra, bool smallAreas,
                      int64_t pixelOffset) {
    for (const PositionList& a : nuc.viablePixels)
        plainMaskOne(green, redBlanked, a, extra, pixelOffset);
    if (!nuc.smallPixels.empty() && smallAreas)
        for (const PositionList& a : nuc.smallPixels)
            plainMaskOne(green, redBlanked, a, extra, pixelOffset);
}

// A pixel list in increasing order, and each list of a search so: the search lists an
// area's pixels in an order of its own, which nothing reads.
inline PositionList sorted(PositionList list) {
    std::sort(list.begin(), list.end());
    return list;
}
inline std::vector<PositionList> sorted(std::vector<PositionList> lists) {
    for (PositionList& list : lists)
        list = sorted(std::move(list));
    return lists;
}

// ---- Random pictures (fixed seeds only).

// Every byte of every pixel random, with the given chance of a blue byte other than 0 and
// of a green or red byte of 255 (so the other lanes hold foreground values as well).
inline BmpBuffer randomPicture(uint32_t seed, double blueChance, double full255Chance, int height = kWorkingSize) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::uniform_int_distribution<int> byte(1, 255);
    BmpBuffer b(kWorkingSize, height);
    for (int64_t p = kFirstPixel; p <= b.length(); p += 4) {
        b.at(p) = u(gen) < blueChance ? static_cast<uint8_t>(byte(gen)) : 0;
        for (int k = 1; k <= 3; ++k)
            b.at(p + k) = u(gen) < full255Chance ? 255 : (u(gen) < 0.5 ? 0 : static_cast<uint8_t>(byte(gen)));
    }
    return b;
}

} // namespace uptake::testing
