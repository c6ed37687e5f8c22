#pragma once
// The ten figures of a result row: one table that names them (in the order a row shows
// them, left to right in the upper band, then the lower band, which is also the order of
// every table and workbook that lists them), and their values as numbers.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace uptake {

enum class Figure : uint8_t {
    ViableNuclei,               // estimated number of viable nuclei
    PercentViable,              // viable nuclei among viable nuclei and small areas
    GreenPixels,                // raw green above the green "Black at:"
    NeuriteGreenPixels,         // green left once nuclei and rings are blanked
    NeuriteAreaPerCell,         // NeuriteGreenPixels / ViableNuclei
    RedPixels,                  // red display not black
    RedInNeurites,              // red pixels inside the neurite area
    RedInNeuritesPerCell,       // RedInNeurites / ViableNuclei
    RedIntensityPerCell,        // raw red summed over red pixels / ViableNuclei
    NeuriteRedIntensityPerCell, // the same over red pixels in the neurite area / ViableNuclei
};
inline constexpr std::size_t kFigureCount = 10;

struct FigureInfo {
    Figure id;
    const char* caption; // the row's caption, "\r\n" between its two lines
    const char* key;     // name in JSON and CSV
};

inline constexpr std::array<FigureInfo, kFigureCount> kFigures = {{
    {Figure::ViableNuclei, "Viable\r\nNuclei", "viable_nuclei"},
    {Figure::PercentViable, "Percentage\r\nof viable cells", "percent_viable"},
    {Figure::GreenPixels, "Total number of\r\ngreen pixels", "green_pixels"},
    {Figure::NeuriteGreenPixels, "Green pixels in\r\nneurite area", "neurite_green_pixels"},
    {Figure::NeuriteAreaPerCell, "Neurite area\r\nper cell", "neurite_area_per_cell"},
    {Figure::RedPixels, "Red pixels in\r\nshown picture", "red_pixels"},
    {Figure::RedInNeurites, "Red pixels that\r\nare also green", "red_in_neurites"},
    {Figure::RedInNeuritesPerCell, "Red pixels in\r\nneurites per cell", "red_in_neurites_per_cell"},
    {Figure::RedIntensityPerCell, "Total red\r\nintensity per cell", "red_intensity_per_cell"},
    {Figure::NeuriteRedIntensityPerCell, "Red-intensity in\r\nneurites per cell", "neurite_red_intensity_per_cell"},
}};

constexpr std::size_t figureIndex(Figure f) { return static_cast<std::size_t>(f); }
constexpr const FigureInfo& figureInfo(Figure f) { return kFigures[figureIndex(f)]; }

// The figures of one row. A figure not computed is empty; the analysis fills in what it
// computes and leaves the rest as it was, as a row's panels keep their text.
struct Figures {
    // Every figure but the percentage, by figureIndex.
    std::array<std::optional<int64_t>, kFigureCount> counts{};
    // The two numbers the percentage is computed from: the estimated viable nuclei and the
    // number of small areas. Empty when the percentage was not computed.
    struct ViableShare {
        int64_t viable = 0;
        int64_t small = 0;
        friend bool operator==(const ViableShare&, const ViableShare&) = default;
    };
    std::optional<ViableShare> share;

    bool computed(Figure f) const {
        return f == Figure::PercentViable ? share.has_value() : counts[figureIndex(f)].has_value();
    }
    // The figure as a number: the count, or viable / (viable + small) * 100 for the
    // percentage. Empty when not computed, and for the percentage without nuclei or small
    // areas (0 / 0, which the spreadsheet's formula cannot compute either).
    std::optional<double> number(Figure f) const;
    void set(Figure f, int64_t value) { counts[figureIndex(f)] = value; }

    friend bool operator==(const Figures&, const Figures&) = default;
};

// "=(N/(N+S))*100", the spreadsheet formula of the percentage of viable cells.
std::string viablePercentageFormula(int64_t viable, int64_t small);

// The text a row's value panel shows for the figure, and the workbook and the tables
// store: the number in decimal, the percentage's formula, or "" when not computed.
std::string figureText(const Figures& f, Figure id);

} // namespace uptake
