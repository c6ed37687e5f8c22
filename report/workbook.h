#pragma once
// The workbook of an export: a "Summary" sheet and one sheet per active picture.
#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "report/results.h"
#include "report/png_writer.h" // compositePng

namespace uptake {

// The name of a picture sheet: the caption before its first ".png" with every "."
// removed, or, where that is not a valid unused sheet name, one derived from the file
// name (the steps are described at the definition). used holds the names given so far
// (the "Summary" included) and gains the result. The result is always a valid sheet
// name: 1..31 UTF-16 code units of well-formed UTF-8, none of [ ] : * ? / \, no
// apostrophe at either end, and unequal, ignoring case, to every name in used.
std::string sheetName(const std::string& caption, std::vector<std::string>& used);

// folder + "<folder name> results <yyyy-mm-dd hhmmss>.xlsx", the time in local time;
// folder ends with its path delimiter.
std::string workbookPath(const std::string& folder, std::time_t when);

// Writes the workbook of rows, pictures of folder (with its trailing path delimiter), to
// path: a "Summary" sheet with a line per active row (line 6 + row index) and its current
// figures, then one picture sheet per active row in index order with the settings and
// figures of its snapshot, the settings the block leaves out, the file's size and SHA-256,
// and its composite at its own size whatever the column widths (a row with no composite
// file, bytes or PNG gets no picture; a composite file is read while the workbook closes). Counts are stored as numbers, the percentage
// as its formula with its value cached (so readers that do not recalculate show it), the
// flags as "set" / "not set". A failed picture's error stands in the Summary's "Error"
// column and on its sheet; the row's fields (from its file name) follow the "Error"
// column, under their names. A row with a folder of its own names it on its sheet, and
// the Summary's "Folder:" adds "and N more" for the folders besides folder. The file is written beside path under a temporary name and
// renamed into place; an existing file is never replaced. Throws std::runtime_error
// naming path and the cause (also for no rows); on failure no file is left behind.
// origin says how the workbook was made ("the window", or the batch command line); it
// goes into the document's comments with the folder. With replace an existing file at
// path is replaced (atomically), as the batch command's --force asks.
void writeWorkbook(const std::string& path, const std::string& folder, const std::vector<PictureResult>& rows,
                   const std::string& origin = std::string(), bool replace = false);

} // namespace uptake
