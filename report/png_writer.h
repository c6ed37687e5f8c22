#pragma once
// PNG files of BMP buffers: the composite inside the workbook and the views the batch
// command writes come from this one encoder.
#include <cstdint>
#include <vector>

#include "pipeline/bmp_buffer.h"

namespace uptake {

// b as a PNG file: 8-bit RGB, top row first, each pixel the buffer's exact red, green
// and blue bytes (alpha dropped). Every scanline has filter 0 (none) and the pixel data
// is deflated at zlib's fastest level, so equal buffers give equal files. Throws
// std::invalid_argument when b is not a 32-bit BMP buffer of the standard layout (see
// pipeline/bmp_buffer.h), std::runtime_error when compression fails.
std::vector<uint8_t> encodePng(const BmpBuffer& b);

// The composite BMP bytes (a 32-bit BMP buffer) as a PNG file, as encodePng gives it.
// Throws std::invalid_argument when the bytes are no such BMP buffer.
std::vector<uint8_t> compositePng(const std::vector<uint8_t>& bmp);

} // namespace uptake
