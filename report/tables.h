#pragma once
// The batch command's tables: a JSON object per picture (JSON Lines) and CSV.
#include <string>
#include <vector>

#include "report/results.h"

namespace uptake {

// One JSON object, names in a fixed order: file, figures (the ten texts in table order),
// then the search's details or the error. No line break.
std::string jsonLine(const PictureResult& r);

// The CSV text: a header line (file, the ten captions on one line, the search's details,
// error), then a line per result; fields quoted where needed.
std::string csvTable(const std::vector<PictureResult>& results);

} // namespace uptake
