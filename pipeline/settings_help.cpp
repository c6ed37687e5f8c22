/*
 * Turns the settings table kSettings into text for people. rows builds one Row per setting holding
 * its JSON name, its group and window label, its range, and its start value, each written as a
 * settings file writes it. settingsHelpText measures the widest cell of each column and pads the
 * cells into a plain-text table. settingsMarkdown writes the same rows as a markdown table.
 */
#include "pipeline/settings_help.h"

#include <algorithm>
#include <vector>

#include "pipeline/settings.h"

namespace uptake {
namespace {

// A window label without its trailing colon reads better inside a sentence or a cell.
std::string windowLabel(const SettingInfo& info) {
    std::string label = info.windowLabel;
    if (!label.empty() && label.back() == ':')
        label.pop_back();
    return label;
}

// Only whole-number settings have a numeric range. Flags and channels are described by the values
// a file may hold instead.
std::string range(const SettingInfo& info) {
    switch (info.kind) {
    case SettingKind::Flag:
        return "true or false";
    case SettingKind::Channel:
        return "\"R\", \"G\" or \"B\"";
    case SettingKind::Whole:
        break;
    }
    return std::to_string(info.min) + " to " + std::to_string(info.max);
}

// Start values in file syntax: a flag whose start is 1 shows true, a channel shows its quoted
// letter, and a whole setting whose start is 12 shows 12.
std::string startValue(const SettingInfo& info) {
    switch (info.kind) {
    case SettingKind::Flag:
        return info.start != 0 ? "true" : "false";
    case SettingKind::Channel:
        return std::string("\"") + channelLetter(info.start) + "\"";
    case SettingKind::Whole:
        break;
    }
    return std::to_string(info.start);
}

struct Row {
    std::string json, label, range, start;
};

std::vector<Row> rows() {
    std::vector<Row> out;
    for (const SettingInfo& info : kSettings)
        out.push_back({info.json, std::string(info.group) + ": " + windowLabel(info), range(info), startValue(info)});
    return out;
}

// Pads with spaces up to width but never cuts: resizing to the larger of width and size returns a
// longer string whole.
std::string padded(std::string s, std::size_t width) {
    s.resize(std::max(width, s.size()), ' ');
    return s;
}

} // namespace

std::string settingsHelpText() {
    const std::vector<Row> table = rows();
    // Starting minimums for the column widths. Each then grows to the longest cell of its column
    // among the rows, and a cell longer than its width is written whole.
    std::size_t wJson = 4, wLabel = 6, wRange = 5;
    for (const Row& r : table) {
        wJson = std::max(wJson, r.json.size());
        wLabel = std::max(wLabel, r.label.size());
        wRange = std::max(wRange, r.range.size());
    }
    std::string out = "Settings of a --settings FILE.json, by their names in the file; a name not given keeps\n"
                      "its start value (\"LookForNuclei\" starts checked in the batch command).\n\n";
    auto line = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
        // Columns are separated by two spaces. The last column, start, is not padded.
        std::string l = "  " + padded(a, wJson) + "  " + padded(b, wLabel) + "  " + padded(c, wRange) + "  " + d;
        // Padding short cells leaves trailing spaces, for instance when the last cell is empty.
        // They are removed so no line ends in blanks.
        while (!l.empty() && l.back() == ' ')
            l.pop_back();
        out += l + '\n';
    };
    line("name", "in the window (group: label)", "range", "start");
    for (const Row& r : table)
        line(r.json, r.label, r.range, r.start);
    return out;
}

std::string settingsMarkdown() {
    // Each name is set in backticks so the markdown shows it as code.
    std::string out = "| name | in the window (group: label) | range | start |\n|---|---|---|---|\n";
    for (const Row& r : rows())
        out += "| `" + r.json + "` | " + r.label + " | " + r.range + " | " + r.start + " |\n";
    return out;
}

} // namespace uptake
