#pragma once
// Picture files into working-size BMP buffers, and the separation of the three stains.
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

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

class PngDecoder;

// Loads pictures one after another as loadPicture does, keeping the file's bytes and the
// fast path's memory between them, so that a run of pictures allocates little after the
// first.
class PictureLoader {
public:
    PictureLoader();
    ~PictureLoader();
    // A loader holds no picture, only memory to reuse: a copy starts with memory of its
    // own, and an assignment keeps the memory it has.
    PictureLoader(const PictureLoader&);
    PictureLoader& operator=(const PictureLoader&) { return *this; }

    // Decodes path into out: the same picture and the same refusals as loadPicture. out's
    // memory is reused when it has the working size already; after a refusal its pixels
    // are unspecified.
    void load(const std::string& path, BmpBuffer& out, bool fastPath = true);

private:
    std::vector<uint8_t> m_file; // the file's bytes (m_file.size() is only the capacity used)
    std::unique_ptr<PngDecoder> m_png;
};

// The same decoding of a picture held in memory (the whole file's bytes; the format is
// told by the content alone). name stands for the picture in the PictureError message.
BmpBuffer loadPictureFromBytes(std::span<const uint8_t> bytes, const std::string& name, bool fastPath = true);

// Raw channel image of one stain: the stain's own byte takes the chosen file channel's
// value from raw, the other two colour bytes become 0, alpha stays.
void separateChannel(const BmpBuffer& raw, Channel stain, FileChannel source, BmpBuffer& out);

} // namespace uptake
