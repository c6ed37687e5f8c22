/*
 * Builds each figure's display text from a Figures value and places it at that figure's table
 * index.
 */
#include "report/results.h"

namespace uptake {

std::array<std::string, kFigureCount> figureTexts(const Figures& f) {
    std::array<std::string, kFigureCount> out;
    for (const FigureInfo& info : kFigures)
        out[figureIndex(info.id)] = figureText(f, info.id);
    return out;
}

} // namespace uptake
