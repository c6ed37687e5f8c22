#pragma once
// The workbook of an export: a "Summary" sheet and one sheet per active picture.
#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "report/png_writer.h" // compositePng
#include "report/snapshot.h"

namespace uptake {

// What the export reads of one result row.
struct ExportRow {
    std::string caption;                    // the row's file name
    bool active = true;                     // "Activate" checked
    std::array<std::string, 10> captions;   // caption labels, in the order a row shows them
    std::array<std::string, 10> values;     // value panels, in the order a row shows them
    reslts snapshot;                        // the snapshot of its latest load
    std::vector<uint8_t> composite;         // composite BMP bytes of that load (may be empty)
    // The same composite already encoded as a PNG file; when not empty it is inserted as
    // it is and composite is not read, so a caller with many rows need not keep a 1 MB
    // BMP per row.
    std::vector<uint8_t> compositePng;
    friend bool operator==(const ExportRow&, const ExportRow&) = default;
};

struct ExportInput {
    std::string folder; // with its trailing path delimiter
    std::vector<ExportRow> rows;
    friend bool operator==(const ExportInput&, const ExportInput&) = default;
};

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

// Writes the workbook to path: a "Summary" sheet, then one picture sheet per active row
// in index order (a row with neither composite nor PNG bytes gets no picture). Settings
// and figures that begin with "=" are stored as formulas and number-like texts as
// numbers; labels, captions and the folder as strings. The file is written beside path
// under a temporary name and renamed into place; an existing file is never replaced.
// Throws std::runtime_error naming path and the cause (also for an input without rows);
// on failure no file is left behind. Changes nothing in its input.
void writeWorkbook(const std::string& path, const ExportInput& in);

} // namespace uptake
