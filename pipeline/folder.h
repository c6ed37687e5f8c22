#pragma once
// The picture folder: which files get a result row, and in which order.
#include <string>
#include <vector>

namespace uptake {

// Names (without folder) of the entries of folder whose name ends in ".png" in any
// letter case, directories skipped, hidden files included, sorted by sortNames.
// Throws std::runtime_error naming the folder when it cannot be read.
std::vector<std::string> listPictures(const std::string& folder);

// Sorts ascending by the names' UTF-16 code units, letter case significant, a proper
// prefix first; names with the same code units keep their order (the sort is stable).
void sortNames(std::vector<std::string>& names);

// Ordinal comparison of two UTF-8 names by their UTF-16 code units.
bool lessByCodeUnits(const std::string& a, const std::string& b);

} // namespace uptake
