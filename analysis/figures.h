#pragma once
// The ten figures of a result row, as the texts its value panels show.
#include <array>
#include <string>

namespace uptake {

struct RowFigures {
    // In the order of a row's record.
    std::string nuctxt, alivenuctxt, celgrntxt, neurgrntxt, celredtxt, neurredtxt, neurareatxt, neurredPNtxt,
        celredinttxt, neurredinttxt;

    // The figures in the order a row shows them (upper band left to right, then the
    // lower band): the neurite area per cell comes fifth. Snapshot and workbook use it.
    std::array<std::string, 10> waarden() const {
        return {nuctxt,    alivenuctxt, celgrntxt,    neurgrntxt,   neurareatxt,
                celredtxt, neurredtxt,  neurredPNtxt, celredinttxt, neurredinttxt};
    }
    friend bool operator==(const RowFigures&, const RowFigures&) = default;
};

// Captions of the ten figures in the record order above.
inline const std::array<std::string, 10> kFigureCaptions = {
    "Viable\r\nNuclei",
    "Percentage\r\nof viable cells",
    "Total number of\r\ngreen pixels",
    "Green pixels in\r\nneurite area",
    "Red pixels in\r\nshown picture",
    "Red pixels that\r\nare also green",
    "Neurite area\r\nper cell",
    "Red pixels in\r\nneurites per cell",
    "Total red\r\nintensity per cell",
    "Red-intensity in\r\nneurites per cell",
};

// Record index of the figure shown at place k (0..9) of the display order.
inline constexpr std::array<int, 10> kWaardenToRecord = {0, 1, 2, 3, 6, 4, 5, 7, 8, 9};

} // namespace uptake
