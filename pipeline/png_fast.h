#pragma once
// A fast path for the PNG files microscopes and converters write most: 8 bits per sample,
// grey, grey with alpha, RGB or RGBA, not interlaced, no palette and no transparency
// chunk. For such files the decoder's pixels are the file's samples as they stand, so
// they can be had without the general decoder, with a faster inflate (ISA-L's).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct inflate_state;

namespace uptake {

struct SimplePng {
    int width = 0;
    int height = 0;
    int channels = 0;            // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    std::vector<uint8_t> pixels; // rows top-down, width * channels bytes each, unfiltered
};

// Decodes such PNG files one after another, keeping its inflater and row memory between
// them, so that a run of pictures of one size allocates nothing after the first.
class PngDecoder {
public:
    PngDecoder();
    ~PngDecoder();
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    // Decodes file when it is such a PNG and entirely sound: every chunk checksum right,
    // critical chunks known and in order, the image data a zlib stream (its Adler-32
    // right) inflating to exactly the rows it needs, and at most maxPixels pixels.
    // Returns false for anything else, leaving the file to the general decoder (which
    // then gives its own result or error). Like every fast inflater, ISA-L's takes some
    // malformed Huffman code sets that zlib refuses (incomplete ones); such data would
    // also need its Adler-32 to match what it inflates to.
    bool decode(std::span<const uint8_t> file, int64_t maxPixels);

    // The last decoded picture; row(y) holds width * channels unfiltered samples of row y
    // (from the top) and is valid until the next decode. The 4 bytes after the last row's
    // samples may be read as well, so that a sample can be read as part of a word.
    int width() const { return m_width; }
    int height() const { return m_height; }
    int channels() const { return m_channels; }
    const uint8_t* row(int y) const { return m_rows.data() + static_cast<std::size_t>(y) * m_rowStep + 1; }

    // Gives back the memory of buffers larger than keepBytes, so that one huge picture
    // does not stay in memory for the rest of a run; the decoded rows go with it.
    void release(std::size_t keepBytes);

private:
    struct FreeInflater {
        void operator()(inflate_state* d) const;
    };
    std::unique_ptr<inflate_state, FreeInflater> m_inflater;
    std::vector<uint8_t> m_compressed; // the IDAT bodies joined
    std::vector<uint8_t> m_rows;       // per row its filter type, then its samples
    std::vector<uint8_t> m_zeros;      // the row above the first row
    std::size_t m_rowStep = 0;
    int m_width = 0, m_height = 0, m_channels = 0;
};

// One decode into out with a decoder of its own; the same rules as PngDecoder::decode.
bool decodeSimplePng(std::span<const uint8_t> file, int64_t maxPixels, SimplePng& out);

// Undoes PNG filter type of one row of n bytes in place, bpp bytes per pixel (1..4);
// prev is the unfiltered row above (zeros for the first row). Returns false for an
// unknown filter type. Vectorised where the machine allows; the tests hold it against
// the plain rule of the PNG format.
bool unfilterPngRow(int type, uint8_t* row, const uint8_t* prev, std::size_t n, int bpp);

// Undoes the filters of height rows of n bytes in place: row y's filter type at
// rows[y * rowStep], its bytes right after it; zeros holds n zero bytes, the row above the
// first. Returns false at the first unknown filter type. The same result as
// unfilterPngRow row by row; two rows whose filters both use the pixel to the left are
// done side by side, which on 3- and 4-byte pixels nearly halves their time.
bool unfilterPngRows(uint8_t* rows, std::size_t rowStep, int height, const uint8_t* zeros, std::size_t n, int bpp);

} // namespace uptake
