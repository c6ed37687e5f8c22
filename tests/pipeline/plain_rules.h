#pragma once
// The rendering and composite rules as written, byte by byte: the tests hold the fast
// versions against them.
#include "pipeline/bmp_buffer.h"
#include "pipeline/settings.h"
#include "pipeline/transfer.h"

namespace uptake::plain {

// Copy the buffer, then walk the pixels from offset + 1 in steps of 4 while below the
// length, replacing the channel's byte v with rc[v].
inline BmpBuffer plainRender(const BmpBuffer& raw, const TransferTable& rc, Channel ch) {
    BmpBuffer out = raw;
    const int k = static_cast<int>(ch);
    for (int64_t p = out.pixelDataOffset() + 1; p < out.length(); p += 4)
        out.at(p + k) = static_cast<uint8_t>(rc[out.at(p + k)]);
    return out;
}

// The red display with the blue byte of the blue display and the green byte of the green one.
inline BmpBuffer plainCombi(const BmpBuffer& red, const BmpBuffer& green, const BmpBuffer& blue) {
    BmpBuffer out = red;
    for (int64_t p = out.pixelDataOffset() + 1; p < out.length(); p += 4) {
        out.at(p) = blue.at(p);
        out.at(p + 1) = green.at(p + 1);
    }
    return out;
}

} // namespace uptake::plain
