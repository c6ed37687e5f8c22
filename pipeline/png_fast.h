#pragma once
// A fast path for the PNG files microscopes and converters write most: 8 bits per sample,
// grey, grey with alpha, RGB or RGBA, not interlaced, no palette and no transparency
// chunk. For such files the decoder's pixels are the file's samples as they stand, so
// they can be had without the general decoder, with a faster inflate.
#include <cstdint>
#include <span>
#include <vector>

namespace uptake {

struct SimplePng {
    int width = 0;
    int height = 0;
    int channels = 0;            // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    std::vector<uint8_t> pixels; // rows top-down, width * channels bytes each, unfiltered
};

// Decodes file into out when it is such a PNG and entirely sound: every chunk checksum
// right, critical chunks known and in order, the image data inflating to exactly the
// rows it needs, and at most maxPixels pixels. Returns false for anything else, leaving
// the file to the general decoder (which then gives its own result or error).
bool decodeSimplePng(std::span<const uint8_t> file, int64_t maxPixels, SimplePng& out);

} // namespace uptake
