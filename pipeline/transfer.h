#pragma once
// Transfer curves: a channel's black point, full point and options turned into the
// 257-entry table that maps a raw byte to a display byte, and its drawing.
#include <array>
#include <string>

#include "canvas.h"
#include "settings.h"

namespace uptake {

using TransferTable = std::array<int, 257>; // entries 0..255 map bytes; entry 256 is 255

// Builds the table for black < full. Throws FloatError(kDivisionByZero) when the curve
// is flat between the black and the full point, with "Exp." on or off.
// Throws std::invalid_argument for out-of-range points or black >= full.
TransferTable transferTable(const CurveSettings& s);

// Draws the table into a curve image of any size (199 x 76 as laid out): a button-shadow
// rectangle with the last row and column white, base line, curve, closing line and the
// 65-line grey ramp. The canvas is replaced by a fresh white one first.
void drawCurve(Canvas& opp, const TransferTable& tt, int black, int full, int width = 199, int height = 76);

// The 257 entries as one JSON array on one line, "[0,0,...,255]", for the batch command.
std::string tableJson(const TransferTable& tt);

// Curve settings from the batch command's words: letters is "-" for no option or any
// of e ("Exp."), s ("Sq."), t ("Thr."), i ("Inv."). Throws std::invalid_argument naming
// the offending letter, or the points when they are out of range or black >= full.
CurveSettings parseCurveOptions(int black, int full, const std::string& letters);

} // namespace uptake
