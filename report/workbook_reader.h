#pragma once
// Reads the settings back out of a workbook that Uptake wrote, so that any result can be
// re-run with exactly the settings that produced it, from the batch command's --settings
// as from the window's "Load settings...".
#include <string>
#include <vector>

#include "pipeline/settings.h"

namespace uptake {

// What --settings and "Load settings..." were given: a file, and for a workbook the sheet
// to read ("" = its first picture sheet).
struct SettingsSource {
    std::string path;
    std::string sheet;
};

// "FILE" or "FILE:SHEET": a text that names an existing file is that file (a name may hold
// a ':'); otherwise it is split at its last ':' (sheet names cannot hold one).
SettingsSource splitSettingsSource(const std::string& text);

// True when the file starts as a zip archive does, as every .xlsx workbook does; false for
// a file that cannot be read (its reader then says why).
bool isZipFile(const std::string& path);

// The names of the workbook's picture sheets (every sheet but the "Summary") in the
// workbook's order. Throws std::invalid_argument naming the workbook when it cannot be read.
std::vector<std::string> pictureSheets(const std::string& path);

// The settings recorded on a picture sheet of the workbook at path (sheet "" = its first
// picture sheet). Each setting is found by its label cell in the settings rows and read
// from the cell to its right; a label the settings table has several times (the three
// curves' "Low CO") is taken in reading order, column by column. Every setting must be
// there, no other label may stand there, and the values must pass the same checks as a
// settings file. Throws std::invalid_argument naming the workbook, the sheet and the cause.
Settings settingsFromWorkbook(const std::string& path, const std::string& sheet);

// The settings of source: a workbook's sheet, or a settings file's JSON applied to base.
// Throws std::invalid_argument naming the file and the cause.
Settings settingsFromSource(const SettingsSource& source, const Settings& base);

} // namespace uptake
