#pragma once
// The pictures of the one picture on show, named after the views that show them.
#include "bmp_buffer.h"
#include "canvas.h"

namespace uptake {

inline constexpr int kCurveWidth = 199;  // curve images as laid out in the settings column
inline constexpr int kCurveHeight = 76;

struct ImageSet {
    BmpBuffer redDisplay; // red display
    BmpBuffer greenDisplay; // green display
    BmpBuffer blueDisplay; // blue display
    BmpBuffer composite; // composite
    BmpBuffer rawRed; // raw red channel
    BmpBuffer rawGreen; // raw green channel
    BmpBuffer rawBlue; // raw blue channel
    BmpBuffer picture; // the loaded picture at the working size
    Canvas redCurve;    // red curve
    Canvas greenCurve;   // green curve
    Canvas blueCurve;   // blue curve
};

} // namespace uptake
