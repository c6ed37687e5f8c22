#pragma once
// PNG files of BMP buffers: the composite inside the workbook and the views the batch
// command writes come from this one encoder, in two forms of the same pixels.
#include <cstdint>
#include <memory>
#include <span>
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

// The quick form, for many buffers in a row (the batch command's views): the same
// chunks and the same pixels as encodePng, but every scanline has filter 2 (up) and the
// rows are deflated by quickDeflate (report/quick_deflate.h), which takes a fraction of
// zlib's time and gives files about 6 % larger. A buffer whose pixels all have one colour
// (red, green or blue; most views) is filtered to one byte a pixel and deflated from those
// by quickDeflateOneChannel, to a stream of the same scanlines. Its bytes differ from
// encodePng's, which the workbook keeps.
// The encoder keeps its scanline and file buffers from one buffer to
// the next, so one encoder serves one thread.
class QuickPngEncoder {
public:
    QuickPngEncoder();
    ~QuickPngEncoder();
    QuickPngEncoder(const QuickPngEncoder&) = delete;
    QuickPngEncoder& operator=(const QuickPngEncoder&) = delete;

    // b as a PNG file; the bytes stay valid until the next call. Throws as encodePng.
    std::span<const uint8_t> encode(const BmpBuffer& b);

private:
    // Neither buffer is cleared between pictures: every byte that is read was written
    // for the picture at hand.
    std::unique_ptr<uint8_t[]> m_rows; // filtered scanlines
    std::size_t m_rowsCapacity = 0;
    std::unique_ptr<uint8_t[]> m_file; // the PNG file
    std::size_t m_fileCapacity = 0;
    std::unique_ptr<uint8_t[]> m_values; // a view of one colour, one byte a pixel
    std::size_t m_valuesCapacity = 0;
};

} // namespace uptake
