#pragma once
// The record of one load: the settings that produced the figures and the figures, as text.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/figures.h"
#include "pipeline/bmp_buffer.h"
#include "pipeline/settings.h"

namespace uptake {

struct reslts {
    std::string RedBlack, RedFull, GreenBlack, GreenFull, BlueBlack, BlueFull;
    std::string RedExp, RedSq, RedThr, RedInv, GreenExp, GreenSq, GreenThr, GreenInv, BlueExp, BlueSq, BlueThr,
        BlueInv;
    std::string NucMin, NucMax, NucExtra;
    std::array<std::string, 10> Waarden; // figures in the order a row shows them
    friend bool operator==(const reslts&, const reslts&) = default;
};

// The snapshot of the settings and the row's figures.
reslts takeSnapshot(const Settings& s, const RowFigures& row);

// folder (ending in a path delimiter) + "No" + index + ".bmp".
std::string compositeFilePath(const std::string& folder, int index);

// Writes bytes to path through a temporary file in the same folder renamed into place,
// so an existing file is replaced whole or not at all. When replace is false an existing
// file is never touched. Throws std::runtime_error naming the path and the cause.
void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, bool replace = true);

} // namespace uptake
