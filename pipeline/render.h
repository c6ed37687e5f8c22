#pragma once
// Channel displays and the composite.
#include "bmp_buffer.h"
#include "image_set.h"
#include "settings.h"
#include "transfer.h"

namespace uptake {

// display := raw with the channel's byte of every pixel v replaced by rc[v]; the other
// bytes and the header are those of raw. display is resized to raw's length as needed.
void renderChannel(const BmpBuffer& raw, const TransferTable& rc, Channel channel, BmpBuffer& display);

// composite := red display with blue byte from the blue display and green byte from the
// green display at every pixel. All three have one length.
void combineDisplays(const BmpBuffer& red, const BmpBuffer& green, const BmpBuffer& blue, BmpBuffer& composite);

// Every picture a load shows, in one pass over picture: for each stain its raw channel
// image (as separateChannel from its file channel) and its display (as renderChannel
// with its table), and the composite of the three displays (as combineDisplays). For a
// working-size picture with the standard header (picture.pixelDataOffset() == 54) and
// tables of entries 0..255; throws std::invalid_argument otherwise. The outputs keep
// their memory when they have the working size already.
struct StainSources {
    FileChannel red, green, blue;
};
struct StainTables {
    const TransferTable& red;
    const TransferTable& green;
    const TransferTable& blue;
};
void separateAndRender(const BmpBuffer& picture, StainSources from, StainTables tables, ImageSet& images);

} // namespace uptake
