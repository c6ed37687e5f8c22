#pragma once
// Channel displays and the composite.
#include "bmp_buffer.h"
#include "settings.h"
#include "transfer.h"

namespace uptake {

// display := raw with the channel's byte of every pixel v replaced by rc[v]; the other
// bytes and the header are those of raw. display is resized to raw's length as needed.
void renderChannel(const BmpBuffer& raw, const TransferTable& rc, Channel channel, BmpBuffer& display);

// composite := red display with blue byte from the blue display and green byte from the
// green display at every pixel. All three have one length.
void combineDisplays(const BmpBuffer& red, const BmpBuffer& green, const BmpBuffer& blue, BmpBuffer& composite);

} // namespace uptake
