#pragma once
// One picture's result as every output reads it: the window's result rows and the batch
// command both fill these, and the workbook, the JSON lines and the CSV are written from
// them alone.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/figures.h"
#include "report/snapshot.h"

namespace uptake {

// What the nucleus search found besides the figures (the batch command's tables).
struct SearchDetails {
    int64_t viableEstimate = 0; // the estimated viable nuclei (the first figure)
    int64_t modalSize = 0;      // centre of the fullest 100-pixel size class
    int64_t viableAreas = 0;    // viable areas found
    int64_t smallAreas = 0;     // small, non-viable areas found
    friend bool operator==(const SearchDetails&, const SearchDetails&) = default;
};

struct PictureResult {
    std::string file;                  // the file name, as the result row's caption
    // The folder holding file, with its trailing delimiter, when the results come from
    // several folders; "" for the one folder the tables are given.
    std::string folder;
    bool active = true;                // "Activate" checked
    Figures figures;                   // as the row shows them now
    std::optional<Snapshot> snapshot;  // of the picture's latest load
    std::vector<uint8_t> compositeBmp; // the composite of that load as BMP bytes, or
    std::vector<uint8_t> compositePng; // as a PNG file (then compositeBmp is not read)
    // The composite as a PNG file on disk (then neither of the two above is read): a
    // long run keeps its composites there rather than in memory. The file must stay until
    // the workbook is written, which reads it only when it closes.
    std::string compositeFile;
    std::optional<SearchDetails> search; // when the search ran and nothing failed
    // The picture file as it was read, so a result can be matched to the very file later:
    // its size in bytes and its SHA-256 in lower-case hex ("" when the file was not read).
    std::optional<uint64_t> bytes;
    std::string sha256;
    std::string error;                 // why the analysis failed, "" when it did not
    // Fields taken from the file name (plate, well, site ...), in the order the pattern
    // names them; empty values where the name did not match.
    std::vector<std::pair<std::string, std::string>> fields;
    friend bool operator==(const PictureResult&, const PictureResult&) = default;
};

// The figures' texts in table order, as a row's value panels show them.
std::array<std::string, kFigureCount> figureTexts(const Figures& f);

} // namespace uptake
