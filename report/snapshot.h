#pragma once
// The record of one load, and the files written on the way: the composite of a load and
// any output that must be replaced whole or not at all.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/figures.h"
#include "pipeline/bmp_buffer.h"
#include "pipeline/settings.h"

namespace uptake {

// The record of one load: the settings that produced the figures, and the figures as
// they stood when the load's chains had run. Later changes of the settings change the
// row's figures but not its snapshot; the workbook's picture sheet shows the snapshot.
struct Snapshot {
    Settings settings;
    Figures figures;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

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
