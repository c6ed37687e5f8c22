#pragma once
// The pictures of the one picture on show, named after the views that show them.
#include "bmp_buffer.h"
#include "canvas.h"

namespace uptake {

inline constexpr int kCurveWidth = 199;  // curve images as laid out in the settings column
inline constexpr int kCurveHeight = 76;

struct ImageSet {
    BmpBuffer Image1; // red display
    BmpBuffer Image2; // green display
    BmpBuffer Image3; // blue display
    BmpBuffer Image4; // composite
    BmpBuffer Image5; // raw red channel
    BmpBuffer Image6; // raw green channel
    BmpBuffer Image7; // raw blue channel
    BmpBuffer Image8; // the loaded picture at the working size
    Canvas Image9;    // red curve
    Canvas Image10;   // green curve
    Canvas Image11;   // blue curve
};

} // namespace uptake
