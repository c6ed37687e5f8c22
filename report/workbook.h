#pragma once
// The workbook of an export: a "Summary" sheet and one sheet per active picture.
#include <array>
#include <ctime>
#include <string>
#include <vector>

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
};

struct ExportInput {
    std::string folder; // with its trailing path delimiter
    std::vector<ExportRow> rows;
};

// The name of a picture sheet: the caption before its first ".png" with every "."
// removed, or, where that is not a valid unused sheet name, one derived from the file
// name. used holds the names given so far (the "Summary" included) and gains the result.
std::string sheetName(const std::string& caption, std::vector<std::string>& used);

// "<folder name> results <yyyy-mm-dd hhmmss>.xlsx" inside folder.
std::string workbookPath(const std::string& folder, std::time_t when);

// Writes the workbook to path atomically (temporary file, then rename; an existing
// file is never replaced). Throws std::runtime_error with the cause.
void writeWorkbook(const std::string& path, const ExportInput& in);

} // namespace uptake
