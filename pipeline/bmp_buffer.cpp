/*
 * Keeps a 32-bit BMP file as one byte vector, together with its width and height. The constructor
 * zero-fills the pixels and writes the header from the size. reshape reuses the storage when the
 * size is unchanged. fromBytes adopts foreign bytes only after checking the header fields against
 * that same layout. coordOf maps a 1-based byte position back to the pixel's column and rows.
 */
#include "bmp_buffer.h"

#include <algorithm>
#include <string>

namespace uptake {
namespace {

// Little-endian, as BMP stores its fields: 54 becomes 36 00 00 00.
void put32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(std::vector<uint8_t>& b, std::size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
uint32_t get32(const std::vector<uint8_t>& b, std::size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t get16(const std::vector<uint8_t>& b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

} // namespace

BmpBuffer::BmpBuffer(int width, int height) : m_width(width), m_height(height) {
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("BMP buffer size must be positive, got " + std::to_string(width) + " x " +
                                    std::to_string(height));
    // At the working size: 512 * 512 * 4 = 1,048,576 pixel bytes, so the vector holds 1,048,630.
    const uint32_t pixelBytes = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4u;
    m_bytes.assign(kHeaderBytes + static_cast<std::size_t>(pixelBytes), 0);
    writeHeader();
}

void BmpBuffer::reshape(int width, int height) {
    // The length test also sends an empty or inconsistent buffer to the constructor, which throws
    // for a non-positive size. When the size is kept, only the header is cleared and rewritten,
    // and the pixel bytes keep their old values.
    const bool sameSize = width > 0 && height > 0 && width == m_width && height == m_height &&
                          m_bytes.size() == kHeaderBytes + std::size_t(4) * std::size_t(width) * std::size_t(height);
    if (!sameSize) {
        *this = BmpBuffer(width, height);
        return;
    }
    std::fill(m_bytes.begin(), m_bytes.begin() + kHeaderBytes, uint8_t{0});
    writeHeader();
}

// Indices here are 0-based, one below the header's 1-based positions. Fields not written
// (reserved, compression, resolution, colours) stay 0 from the zero fill.
void BmpBuffer::writeHeader() {
    const uint32_t pixelBytes = static_cast<uint32_t>(m_width) * static_cast<uint32_t>(m_height) * 4u;
    m_bytes[0] = 'B';
    m_bytes[1] = 'M';
    put32(m_bytes, 2, kHeaderBytes + pixelBytes);
    put32(m_bytes, 10, kHeaderBytes);
    put32(m_bytes, 14, 40);
    put32(m_bytes, 18, static_cast<uint32_t>(m_width));
    put32(m_bytes, 22, static_cast<uint32_t>(m_height));
    put16(m_bytes, 26, 1);
    put16(m_bytes, 28, 32);
    put32(m_bytes, 34, pixelBytes);
}

BmpBuffer BmpBuffer::fromBytes(std::vector<uint8_t> bytes) {
    auto fail = [](const std::string& what) { throw std::invalid_argument("not a 32-bit BMP buffer: " + what); };
    if (bytes.size() < kHeaderBytes)
        fail("only " + std::to_string(bytes.size()) + " bytes");
    if (bytes[0] != 'B' || bytes[1] != 'M')
        fail("signature is not BM");
    if (get32(bytes, 10) != kHeaderBytes || get32(bytes, 14) != 40)
        fail("pixel-data offset " + std::to_string(get32(bytes, 10)) + ", header size " +
             std::to_string(get32(bytes, 14)));
    const int32_t w = static_cast<int32_t>(get32(bytes, 18));
    const int32_t h = static_cast<int32_t>(get32(bytes, 22));
    // Width and height are read as signed, so a negative, top-down height is refused too.
    if (w <= 0 || h <= 0 || get16(bytes, 28) != 32 || get32(bytes, 30) != 0)
        fail("width " + std::to_string(w) + ", height " + std::to_string(h) + ", bits " +
             std::to_string(get16(bytes, 28)) + ", compression " + std::to_string(get32(bytes, 30)));
    // Computed in 64 bits so that a huge width times height cannot wrap and match by accident.
    if (bytes.size() != kHeaderBytes + static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4u)
        fail("length " + std::to_string(bytes.size()) + " does not match " + std::to_string(w) + " x " +
             std::to_string(h));
    BmpBuffer b;
    b.m_bytes = std::move(bytes);
    b.m_width = w;
    b.m_height = h;
    return b;
}

int64_t BmpBuffer::pixelDataOffset() const {
    // An empty, default-constructed buffer gives 0 instead of reading past its end.
    return m_bytes.size() < 14 ? 0 : static_cast<int64_t>(get32(m_bytes, 10));
}

PixelCoord BmpBuffer::coordOf(int64_t pos) const {
    // Example at width 512: pos 2106 gives d = 2051, x = (2051 % 2048) / 4 = 0, r = 1, y = 510.
    // Any of the four bytes of a pixel yields the same column.
    const int64_t d = pos - (kHeaderBytes + 1);
    PixelCoord c;
    c.x = static_cast<int>((d % rowBytes()) / 4);
    c.r = static_cast<int>(d / rowBytes());
    c.y = m_height - 1 - c.r;
    return c;
}

} // namespace uptake
