#pragma once
// A zlib stream made for speed over size, for the views the batch command writes by the
// thousand. Filtered picture rows are mostly small differences and flat stretches, so the
// stream is one deflate block whose Huffman code is fitted to a sample of the bytes, and whose only
// matches repeat the three bytes before (a pixel repeated): no search for older matches.
// On the views the files come out about 6 % larger than at zlib's or libdeflate's fastest
// level, in a fraction of the time.
#include <cstddef>
#include <cstdint>

namespace uptake {

// Room the stream of n bytes may need: quickDeflate writes at most this much.
std::size_t quickDeflateBound(std::size_t n);

// The zlib stream (header, deflate data, Adler-32) of data[0, n) at out, which holds
// quickDeflateBound(n) bytes; returns the stream's length. Equal data give equal streams.
// The stream is never longer than the data kept in stored blocks would be.
std::size_t quickDeflate(const uint8_t* data, std::size_t n, uint8_t* out);

// The same for scanlines in which each pixel has at most one byte that is not zero, as
// the views of one channel have: h scanlines of 1 + 3w bytes, each the byte filter and
// then per pixel three bytes, zero but at place channel (0, 1 or 2), which holds
// values[y * w + x]. The stream inflates to exactly those scanlines, is built from the
// values alone (a pixel's three literal codes come from one lookup, a stretch of repeated
// pixels goes out as matches) and never exceeds quickDeflateBound of their length.
// Throws std::invalid_argument unless w and h are at least 1 and channel is 0, 1 or 2.
std::size_t quickDeflateOneChannel(const uint8_t* values, int w, int h, int channel, uint8_t filter, uint8_t* out);

// Huffman code lengths for n symbols of the given frequencies, each 1..maxBits, at
// lengths: an optimal prefix code, with the frequencies halved (rounding up) until it
// fits maxBits. Every frequency must be at least 1, n at least 2 and at most 2^maxBits.
void huffmanCodeLengths(const uint32_t* freq, int n, int maxBits, uint8_t* lengths);

} // namespace uptake
