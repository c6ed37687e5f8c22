#pragma once
// A complete 32-bit BMP file held as bytes: the form every image step works on.
//
//   positions 1..14   file header ("BM", file size, reserved, pixel-data offset 54)
//   positions 15..54  information header (40, W, H > 0, 1 plane, 32 bits, no compression)
//   positions 55..    pixel data, rows bottom-up, each pixel blue, green, red, alpha
//
// Positions are 1-based, as the analysis rules count them. A pixel's position is the
// position of its blue byte; green is at p + 1, red at p + 2, alpha at p + 3.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace uptake {

constexpr int kWorkingSize = 512;               // every picture is brought to 512 x 512
constexpr int kHeaderBytes = 54;                // the bound a neighbour position must exceed
constexpr int64_t kRowBytes = 4 * kWorkingSize; // 2048: one buffer row at the working size
constexpr int64_t kFirstPixel = kHeaderBytes + 1;                    // 55, bottom-left pixel
constexpr int64_t kWorkingLength = kHeaderBytes + kRowBytes * kWorkingSize; // 1,048,630

// Column, row from the bottom and row from the top of a pixel.
struct PixelCoord {
    int x = 0;
    int r = 0; // 0 = bottom row (first buffer row)
    int y = 0; // 0 = top row
};

class BmpBuffer {
public:
    BmpBuffer() = default;
    // A buffer of width x height pixels, every pixel byte 0, with the standard header.
    BmpBuffer(int width, int height);
    // Adopts the bytes of a complete 32-bit BMP file of the layout above; throws
    // std::invalid_argument naming what is wrong when the header does not match it.
    static BmpBuffer fromBytes(std::vector<uint8_t> bytes);
    // Makes this a buffer of width x height pixels with the standard header, as the
    // constructor does, but keeps the bytes (and so the memory) when it has that size
    // already: the caller then writes every pixel byte itself.
    void reshape(int width, int height);

    bool empty() const { return m_bytes.empty(); }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int64_t length() const { return static_cast<int64_t>(m_bytes.size()); }
    int64_t rowBytes() const { return 4 * static_cast<int64_t>(m_width); }

    // Byte at a 1-based position; the caller keeps 1 <= pos <= length().
    uint8_t at(int64_t pos) const { return m_bytes[static_cast<std::size_t>(pos - 1)]; }
    uint8_t& at(int64_t pos) { return m_bytes[static_cast<std::size_t>(pos - 1)]; }

    // 0-based access for hot loops: data()[pos - 1] is the byte at position pos.
    uint8_t* data() { return m_bytes.data(); }
    const uint8_t* data() const { return m_bytes.data(); }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

    // The pixel-data offset read from positions 11..14 (unsigned little-endian).
    int64_t pixelDataOffset() const;

    // Position of the pixel in column x, row r counted from the bottom.
    int64_t pixelPosition(int x, int rowFromBottom) const {
        return kHeaderBytes + 1 + rowBytes() * rowFromBottom + 4 * static_cast<int64_t>(x);
    }
    // Column and rows of the pixel whose pixel position (or any of its bytes) is pos.
    PixelCoord coordOf(int64_t pos) const;

    friend bool operator==(const BmpBuffer&, const BmpBuffer&) = default;

private:
    void writeHeader();

    std::vector<uint8_t> m_bytes;
    int m_width = 0;
    int m_height = 0;
};

} // namespace uptake
