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

// The snapshot of the settings and the row's figures: the 21 settings as decimal
// positions and "set" / "not set", and Waarden in the order the row shows its figures
// (row.waarden()). Changes neither argument.
reslts takeSnapshot(const Settings& s, const RowFigures& row);

// folder (ending in a path delimiter) + "No" + index + ".bmp". Throws
// std::invalid_argument for a negative index.
std::string compositeFilePath(const std::string& folder, int index);

// Writes bytes to path through a temporary file in the same folder renamed into place,
// so an existing file is replaced whole or not at all. When replace is false an existing
// file is never touched. Throws std::runtime_error naming the path and the cause.
// On any failure the temporary file is removed and nothing else is changed.
void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, bool replace = true);

// The two halves of writeFileAtomically, for writers that fill a file by name (the
// workbook library). createTemporaryBeside makes an empty, uniquely named file in
// path's folder and returns its name. commitTemporaryFile gives it the ordinary mode,
// flushes it to disk and renames it to path (when replace is false an existing path is
// refused); on failure it removes the temporary file. Both throw std::runtime_error
// naming path and the cause.
std::string createTemporaryBeside(const std::string& path);
void commitTemporaryFile(const std::string& tmp, const std::string& path, bool replace);

} // namespace uptake
