#pragma once
// The batch command's tables: a JSON object per picture (JSON Lines) and CSV.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "report/results.h"

namespace uptake {

// Where a line of a run split into parts (uptake-batch --shard K/N) belongs: part of
// parts, its row among all rows of the whole listing (from 0), and digests that tell
// whether two parts come from the same listing and the same settings. composite is the
// composite's file name in the parts' shared folder, "" when none was kept.
struct ShardMark {
    int part = 0, parts = 0;
    int64_t row = 0, rows = 0;
    std::string inputs, settings; // lower-case hex
    std::string composite;
    friend bool operator==(const ShardMark&, const ShardMark&) = default;
};

// One JSON object (no line break) in this order: file, folder, bytes, sha256 (null when
// the file was not read), figures (an object of numbers by the figures' keys, null when not
// computed; the percentage as its number, null for 0 / 0), texts (the ten texts as a row
// shows them, the percentage's formula included), nuccount, nucmode, viable, small (null
// without a search), error only when the picture failed, then r.fields as strings, and
// with a shard its mark as the object "shard" (part, of, row, rows, inputs, settings,
// composite when there is one, and file_bytes, the file name's bytes in hex, when they are
// not UTF-8). The folder is r.folder, or folder when that is empty.
std::string jsonLine(const PictureResult& r, const std::string& folder, const ShardMark* shard = nullptr);

// A line jsonLine wrote, read back: the result as far as the line holds it (file,
// folder, bytes, sha256, figures from their texts, search details, error, fields; no
// snapshot or composite; the file name's own bytes where the mark holds them) and its
// shard mark, if any. jsonLine gives the very same line
// back from the two. Throws std::invalid_argument saying what is wrong for a line that
// is not such an object.
struct ReadLine {
    PictureResult result;
    std::optional<ShardMark> shard;
};
ReadLine readJsonLine(const std::string& line);

// The same columns as one CSV table: a header line of snake_case names (file, folder,
// bytes, sha256, the ten figure keys, nuccount, nucmode, viable, small, error, then the
// names of the first result's fields), then a line per result; numbers as plain numbers,
// empty fields for what is missing, text as well-formed UTF-8 (U+FFFD for a byte that
// starts no character), fields quoted where needed. The folder as in jsonLine.
std::string csvTable(const std::vector<PictureResult>& results, const std::string& folder);

// The table's columns and one result's cells, as the CSV holds them (text unquoted, as
// bytes); the quality-control page's figures table shows the same. isNumber marks the
// columns a reader sorts as numbers.
struct TableCell {
    std::string text;
    bool isNumber = false;
};
std::vector<std::string> tableColumns(const std::vector<std::pair<std::string, std::string>>& fields);
std::vector<TableCell> tableCells(const PictureResult& r, const std::string& folder);

} // namespace uptake
