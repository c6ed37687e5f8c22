/*
 * Turns a row's figures into numbers and text: counts pass through as they are, while the
 * percentage of viable cells comes from the viable and small pair, as a number or as its
 * spreadsheet formula.
 */
#include "analysis/figures.h"

namespace uptake {

std::optional<double> Figures::number(Figure f) const {
    if (f != Figure::PercentViable) {
        const auto& c = counts[figureIndex(f)];
        return c ? std::optional<double>(static_cast<double>(*c)) : std::nullopt;
    }
    // Viable 30 and small 10 give 30 / 40 * 100 = 75.0; a sum of 0 gives no number.
    if (!share || share->viable + share->small == 0)
        return std::nullopt;
    // The spreadsheet's own order of operations: (N / (N + S)) * 100.
    return static_cast<double>(share->viable) / static_cast<double>(share->viable + share->small) * 100.0;
}

std::string viablePercentageFormula(int64_t viable, int64_t small) {
    const std::string n = std::to_string(viable);
    // Viable 30 and small 10 give "=(30/(30+10))*100".
    return "=(" + n + "/(" + n + "+" + std::to_string(small) + "))*100";
}

std::string figureText(const Figures& f, Figure id) {
    if (id == Figure::PercentViable)
        return f.share ? viablePercentageFormula(f.share->viable, f.share->small) : std::string();
    const auto& c = f.counts[figureIndex(id)];
    return c ? std::to_string(*c) : std::string();
}

} // namespace uptake
