#pragma once
// Picture files into working-size BMP buffers, and the separation of the three stains.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "bmp_buffer.h"
#include "settings.h"

namespace uptake {

// Largest picture the loader accepts, in pixels; larger ones are refused before decoding.
inline constexpr int64_t kMaxPicturePixels = int64_t(8192) * 8192;

class PictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes a picture file (any format Qt's image plugins read) into a 512 x 512 BMP
// buffer. 16-bit channels keep their high byte. A picture of another size is sampled
// nearest-neighbour (column x*W/512, row y*H/512) and drawn over white; a 512 x 512
// picture keeps its bytes, with colour 0 in fully transparent pixels.
// Throws PictureError naming the file when it cannot be read, decoded or is too large.
// Sound 8-bit PNG files without palette or transparency chunk are decoded by a faster
// path that gives the same pixels; fastPath false always takes the general decoder (the
// tests compare the two).
BmpBuffer loadPicture(const std::string& path, bool fastPath = true);

// The same decoding of a picture held in memory (the whole file's bytes; the format is
// told by the content alone). name stands for the picture in the PictureError message.
BmpBuffer loadPictureFromBytes(std::span<const uint8_t> bytes, const std::string& name, bool fastPath = true);

// Raw channel image of one stain: the stain's own byte takes the chosen file channel's
// value from raw, the other two colour bytes become 0, alpha stays.
void separateChannel(const BmpBuffer& raw, Channel stain, FileChannel source, BmpBuffer& out);

} // namespace uptake
