#include "report/workbook.h"

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <stdexcept>

#include "pipeline/bmp_buffer.h"

namespace uptake {
namespace {

// ---------------------------------------------------------------------------------------
// UTF-8

// Decodes the character starting at s[i]; returns its length in bytes, or 0 when the
// bytes there are not a well-formed UTF-8 sequence (overlong forms, surrogates and
// values above U+10FFFF included).
std::size_t decodeUtf8(const std::string& s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// The text with every byte that does not start a well-formed character replaced by
// U+FFFD, so that the workbook's XML stays well-formed whatever bytes a file name holds.
std::string wellFormedUtf8(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = decodeUtf8(s, i, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Sheet names

constexpr std::size_t kMaxSheetName = 31; // in UTF-16 code units, as the spreadsheet counts

bool forbiddenInSheetName(char32_t cp) {
    // The spreadsheet's seven reserved characters, and control characters, which the
    // workbook's XML cannot carry in a sheet name.
    return cp < 0x20 || cp == 0x7F || cp == '[' || cp == ']' || cp == ':' || cp == '*' || cp == '?' ||
           cp == '/' || cp == '\\';
}

// Upper-cases one character the way a case-insensitive comparison of names needs it,
// with the full Unicode tables of the C.UTF-8 locale (independent of the program's own
// locale); ASCII only where that locale is missing.
char32_t upper(char32_t cp) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 != static_cast<locale_t>(nullptr))
        return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
    return cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp;
}

std::u32string foldedName(const std::string& name) {
    std::u32string out;
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = 0xFFFD;
        const std::size_t n = decodeUtf8(name, i, cp);
        out += upper(cp);
        i += n == 0 ? 1 : n;
    }
    return out;
}

bool nameTaken(const std::string& name, const std::vector<std::string>& used) {
    const std::u32string folded = foldedName(name);
    // "History" is reserved by the spreadsheet for its change tracking.
    if (folded == U"HISTORY")
        return true;
    for (const auto& u : used)
        if (foldedName(u) == folded)
            return true;
    return false;
}

bool validSheetName(const std::string& name) {
    if (name.empty() || name.front() == '\'' || name.back() == '\'')
        return false;
    std::size_t units = 0;
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp;
        const std::size_t n = decodeUtf8(name, i, cp);
        if (n == 0 || forbiddenInSheetName(cp))
            return false;
        units += cp > 0xFFFF ? 2 : 1;
        i += n;
    }
    return units <= kMaxSheetName;
}

// The longest prefix of name that fits in maxUnits UTF-16 code units, cut only between
// characters (name is well-formed UTF-8 here).
std::string cutToUnits(const std::string& name, std::size_t maxUnits) {
    std::size_t units = 0, i = 0;
    while (i < name.size()) {
        char32_t cp;
        const std::size_t n = decodeUtf8(name, i, cp);
        const std::size_t u = cp > 0xFFFF ? 2 : 1;
        if (units + u > maxUnits)
            break;
        units += u;
        i += n;
    }
    return name.substr(0, i);
}

// An apostrophe may stand inside a sheet name but not at either end.
void guardApostrophes(std::string& name) {
    if (!name.empty() && name.front() == '\'')
        name.front() = '_';
    if (!name.empty() && name.back() == '\'')
        name.back() = '_';
}

// ---------------------------------------------------------------------------------------
// Cell values

[[noreturn]] void lxwFail(const std::string& what, lxw_error err) {
    throw std::runtime_error(what + ": " + lxw_strerror(err));
}

void check(lxw_error err, const char* what, int row, int col) {
    if (err != LXW_NO_ERROR) {
        char cell[16];
        lxw_rowcol_to_cell(cell, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col));
        lxwFail(std::string(what) + " " + cell, err);
    }
}

// A label, caption, file name or folder: always a string.
void writeLabel(lxw_worksheet* ws, int row, int col, const std::string& text, lxw_format* fmt = nullptr) {
    check(worksheet_write_string(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                 wellFormedUtf8(text).c_str(), fmt),
          "cannot write cell", row, col);
}

// A figure: its number, the percentage as its formula, nothing when not computed (a
// blank cell when the cell has a format of its own).
void writeFigure(lxw_worksheet* ws, int row, int col, const Figures& f, Figure id, lxw_format* fmt = nullptr) {
    const auto r = static_cast<lxw_row_t>(row);
    const auto c = static_cast<lxw_col_t>(col);
    lxw_error err = LXW_NO_ERROR;
    if (!f.computed(id))
        err = fmt ? worksheet_write_blank(ws, r, c, fmt) : LXW_NO_ERROR;
    else if (id == Figure::PercentViable) {
        // The computed value is stored with the formula: readers that do not recalculate
        // (LibreOffice's default for these files, pandas, openpyxl) would otherwise show 0.
        // Without nuclei and small areas the formula divides by zero; its stored result is
        // then an empty text rather than a number that would read as 0 %.
        const std::string formula = figureText(f, id);
        if (const std::optional<double> v = f.number(id))
            err = worksheet_write_formula_num(ws, r, c, formula.c_str(), fmt, *v);
        else
            err = worksheet_write_formula_str(ws, r, c, formula.c_str(), fmt, "");
    }
    else
        err = worksheet_write_number(ws, r, c, *f.number(id), fmt);
    check(err, "cannot write cell", row, col);
}

// A setting of the snapshot: a whole number as a number, a flag as "set" / "not set", a
// channel as its letter; without a snapshot a blank cell in the block's format.
void writeSetting(lxw_worksheet* ws, int row, int col, const std::optional<Snapshot>& snapshot,
                  const SettingInfo& info, lxw_format* fmt) {
    const auto r = static_cast<lxw_row_t>(row);
    const auto c = static_cast<lxw_col_t>(col);
    lxw_error err = LXW_NO_ERROR;
    if (!snapshot) {
        err = fmt ? worksheet_write_blank(ws, r, c, fmt) : LXW_NO_ERROR;
    } else {
        const int v = info.get(snapshot->settings);
        switch (info.kind) {
        case SettingKind::Whole:
            err = worksheet_write_number(ws, r, c, v, fmt);
            break;
        case SettingKind::Flag:
            err = worksheet_write_string(ws, r, c, v ? "set" : "not set", fmt);
            break;
        case SettingKind::Channel:
            err = worksheet_write_string(ws, r, c, channelLetter(v), fmt);
            break;
        }
    }
    check(err, "cannot write cell", row, col);
}

constexpr lxw_color_t kBlack = 0x000000;
constexpr lxw_color_t kWhite = 0xFFFFFF;
constexpr lxw_color_t kRed = 0xFF0000;
constexpr lxw_color_t kLime = 0x00FF00;
constexpr lxw_color_t kSkyBlue = 0xA6CAF0;

constexpr int kFigureColumn = 1; // column B, 0-based: the first of the ten figure columns

struct Formats {
    lxw_format* header; // black fill, white font
    lxw_format* red;
    lxw_format* lime;
    lxw_format* sky;
    lxw_format* caption; // sky, wrapped at the caption's line break
};

// Captions hold two lines; at the default height only the first would show.
constexpr double kCaptionRowHeight = 30;
// The column of the Summary's "Error" column, after the ten figures (L).
constexpr int kErrorColumn = kFigureColumn + static_cast<int>(kFigureCount);

lxw_format* fill(lxw_workbook* wb, lxw_color_t colour) {
    lxw_format* f = workbook_add_format(wb);
    if (!f)
        throw std::runtime_error("cannot create a cell format: out of memory");
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_bg_color(f, colour);
    return f;
}

lxw_worksheet* addSheet(lxw_workbook* wb, const std::string& name) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
    if (!ws)
        throw std::runtime_error("cannot add the sheet \"" + name + "\"");
    return ws;
}

void writeSummary(lxw_workbook* wb, const Formats& f, const std::string& folder, const std::vector<PictureResult>& rows) {
    lxw_worksheet* ws = addSheet(wb, "Summary");
    writeLabel(ws, 1, 1, "Folder:");
    // Pictures from several folders: the first one, and how many others (each picture's
    // sheet names its own).
    std::vector<std::string> others;
    for (const PictureResult& row : rows)
        if (!row.folder.empty() && row.folder != folder &&
            std::find(others.begin(), others.end(), row.folder) == others.end())
            others.push_back(row.folder);
    writeLabel(ws, 1, 2, folder);
    if (!others.empty())
        writeLabel(ws, 1, 3, "and " + std::to_string(others.size()) + " more");
    writeLabel(ws, 4, 0, "File name", f.header);
    for (const FigureInfo& info : kFigures)
        writeLabel(ws, 4, kFigureColumn + static_cast<int>(figureIndex(info.id)), info.caption, f.caption);
    writeLabel(ws, 4, kErrorColumn, "Error", f.header);
    if (!rows.empty())
        for (std::size_t k = 0; k < rows.front().fields.size(); ++k)
            writeLabel(ws, 4, kErrorColumn + 1 + static_cast<int>(k), rows.front().fields[k].first, f.header);
    check(worksheet_set_row(ws, 4, kCaptionRowHeight, nullptr), "cannot set the height of row", 4, 0);
    check(worksheet_set_column(ws, 0, 0, 45, nullptr), "cannot set the width of column", 0, 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PictureResult& row = rows[i];
        if (!row.active)
            continue; // its sheet row stays empty: lines follow the row index
        const int r = static_cast<int>(i) + 5;
        writeLabel(ws, r, 0, row.file, f.sky);
        for (const FigureInfo& info : kFigures)
            writeFigure(ws, r, kFigureColumn + static_cast<int>(figureIndex(info.id)), row.figures, info.id);
        if (!row.error.empty())
            writeLabel(ws, r, kErrorColumn, row.error);
        for (std::size_t k = 0; k < row.fields.size(); ++k)
            writeLabel(ws, r, kErrorColumn + 1 + static_cast<int>(k), row.fields[k].second);
    }
}

// The settings block: the first eleven settings of the table down column A from row 4,
// the next ten down column D; each label with its value to its right, in its curve's
// colour.
void writeSettingsBlock(lxw_worksheet* ws, const Formats& f, const std::optional<Snapshot>& snapshot) {
    lxw_format* const curveColours[] = {f.red, f.lime, f.sky};
    for (std::size_t i = 0; i < kSettingsBlockCount; ++i) {
        const SettingInfo& info = kSettings[i];
        const int row = 3 + static_cast<int>(i < 11 ? i : i - 11);
        const int col = i < 11 ? 0 : 3;
        lxw_format* fmt = i < 18 ? curveColours[i / 6] : nullptr;
        writeLabel(ws, row, col, info.workbookLabel, fmt);
        writeSetting(ws, row, col + 1, snapshot, info, fmt);
    }
}

// Beside the settings block, in its style: the settings the block leaves out (Discrim.
// Size, the three check boxes, the channel assignment) down column G from row 4, then the
// file's size and SHA-256, so that a sheet alone says what produced its figures.
void writeMoreSettings(lxw_worksheet* ws, const PictureResult& row) {
    constexpr int kCol = 6; // G
    int r = 3;
    for (std::size_t i = kSettingsBlockCount; i < kSettingCount; ++i, ++r) {
        writeLabel(ws, r, kCol, kSettings[i].workbookLabel);
        writeSetting(ws, r, kCol + 1, row.snapshot, kSettings[i], nullptr);
    }
    writeLabel(ws, r, kCol, "File size (bytes)");
    if (row.bytes)
        check(worksheet_write_number(ws, static_cast<lxw_row_t>(r), kCol + 1, static_cast<double>(*row.bytes), nullptr),
              "cannot write cell", r, kCol + 1);
    ++r;
    writeLabel(ws, r, kCol, "SHA-256");
    if (!row.sha256.empty())
        writeLabel(ws, r, kCol + 1, row.sha256);
}

void writePictureSheet(lxw_workbook* wb, const Formats& f, const std::string& folder, const PictureResult& row,
                       const std::string& name) {
    lxw_worksheet* ws = addSheet(wb, name);
    writeLabel(ws, 0, 0, "Folder:");
    writeLabel(ws, 0, 1, row.folder.empty() ? folder : row.folder);
    writeLabel(ws, 1, 0, "File:");
    writeLabel(ws, 1, 1, row.file);
    writeSettingsBlock(ws, f, row.snapshot);
    writeMoreSettings(ws, row);
    for (const FigureInfo& info : kFigures) {
        const int col = kFigureColumn + static_cast<int>(figureIndex(info.id));
        writeLabel(ws, 15, col, info.caption, f.caption);
        if (row.snapshot)
            writeFigure(ws, 16, col, row.snapshot->figures, info.id);
    }
    check(worksheet_set_row(ws, 15, kCaptionRowHeight, nullptr), "cannot set the height of row", 15, 0);
    if (!row.error.empty()) {
        writeLabel(ws, 17, 0, "Error:");
        writeLabel(ws, 17, 1, row.error);
    }

    // A row without composite bytes (no load since the folder was opened) simply has no
    // picture; the rest of its sheet still records its snapshot.
    if (row.compositeFile.empty() && row.compositeBmp.empty() && row.compositePng.empty())
        return;
    // Anchored to its place and size, not to the cells: widening a column or a caption row
    // would otherwise stretch the composite out of square in some spreadsheet programs.
    lxw_image_options opt{};
    opt.x_scale = 1;
    opt.y_scale = 1;
    opt.object_position = LXW_OBJECT_DONT_MOVE_DONT_SIZE;
    if (!row.compositeFile.empty()) {
        // By name the library reads the file only when the workbook closes, so a workbook
        // of many pictures never holds their composites in memory at once. No alt text:
        // the library would take the temporary file's name, which a buffer does not have.
        char noDescription[] = "";
        opt.description = noDescription;
        check(worksheet_insert_image_opt(ws, 18, 1, row.compositeFile.c_str(), &opt),
              "cannot insert the composite at", 18, 1);
        return;
    }
    std::vector<uint8_t> encoded;
    if (row.compositePng.empty()) {
        try {
            encoded = compositePng(row.compositeBmp);
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error("the composite of " + row.file + " cannot be inserted: " + e.what());
        }
    }
    const std::vector<uint8_t>& png = row.compositePng.empty() ? encoded : row.compositePng;
    check(worksheet_insert_image_buffer_opt(ws, 18, 1, png.data(), png.size(), &opt),
          "cannot insert the composite at", 18, 1);
}

// The document's properties, so that a workbook found later says what made it and from
// which pictures.
void setProperties(lxw_workbook* wb, const std::string& folder, const std::string& origin) {
    std::string author = "Uptake " UPTAKE_VERSION;
    std::string title = wellFormedUtf8("Uptake results for " + folder);
    std::string subject = "Figures of fluorescence pictures of cell cultures";
    std::string company = "Uptake";
    std::string comments = wellFormedUtf8("Pictures of the folder " + folder + "; made by " +
                                          (origin.empty() ? std::string("Uptake ") + UPTAKE_VERSION : origin) + ".");
    lxw_doc_properties props{};
    props.title = title.data();
    props.subject = subject.data();
    props.author = author.data();
    props.company = company.data();
    props.comments = comments.data();
    props.created = std::time(nullptr);
    if (const lxw_error err = workbook_set_properties(wb, &props); err != LXW_NO_ERROR)
        lxwFail("cannot set the document properties", err);
}

// The writer anchors each composite to two cells, and a spreadsheet program that sizes
// the picture by those cells stretches it wherever its columns are wider than the writer
// assumed: LibreOffice measures them in its own fallback font for Calibri, and showed a
// 512 x 512 composite 25 % wider than high. A one-cell anchor carries the size itself
// (from the picture's own extent), so every program shows the composite at its size.
std::string oneCellAnchors(std::string xml) {
    const std::string twoOpen = "<xdr:twoCellAnchor editAs=\"absolute\">", twoClose = "</xdr:twoCellAnchor>";
    for (std::size_t at = xml.find(twoOpen); at != std::string::npos; at = xml.find(twoOpen, at)) {
        const std::size_t end = xml.find(twoClose, at);
        const std::size_t to = xml.find("<xdr:to>", at), toEnd = xml.find("</xdr:to>", at);
        const std::size_t ext = xml.find("<a:ext ", at);
        if (end == std::string::npos || to > end || toEnd > end || ext > end)
            throw std::runtime_error("unexpected picture anchor in the drawing");
        const std::size_t extEnd = xml.find("/>", ext);
        // <a:ext cx=".." cy=".."/> becomes the anchor's own <xdr:ext cx=".." cy=".."/>.
        const std::string size = "<xdr:ext " + xml.substr(ext + 7, extEnd + 2 - (ext + 7));
        xml.replace(end, twoClose.size(), "</xdr:oneCellAnchor>");
        xml.replace(to, toEnd + 9 - to, size);
        xml.replace(at, twoOpen.size(), "<xdr:oneCellAnchor>");
        at += 1;
    }
    return xml;
}

// Rewrites the drawings of the written workbook at path with one-cell anchors.
void anchorPicturesByTheirSize(const std::string& path) {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), 0, &code);
    if (!z)
        throw std::runtime_error("cannot reopen the workbook to anchor its pictures (libzip error " +
                                 std::to_string(code) + ")");
    try {
        const zip_int64_t n = zip_get_num_entries(z, 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
            // xl/drawings/drawingN.xml, not their relationships in xl/drawings/_rels/.
            if (!name || std::strncmp(name, "xl/drawings/drawing", 19) != 0 ||
                std::string(name).find('/', 12) != std::string::npos)
                continue;
            zip_stat_t st;
            zip_file_t* f = nullptr;
            if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
                !(f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0)))
                throw std::runtime_error(std::string("cannot read ") + name + ": " + zip_strerror(z));
            std::string xml(static_cast<std::size_t>(st.size), '\0');
            const zip_int64_t got = zip_fread(f, xml.data(), st.size);
            zip_fclose(f);
            if (got != static_cast<zip_int64_t>(st.size))
                throw std::runtime_error(std::string("cannot read ") + name);
            const std::string anchored = oneCellAnchors(xml);
            // libzip frees the copy when it is done with it.
            char* copy = static_cast<char*>(std::malloc(anchored.size()));
            if (!copy)
                throw std::runtime_error("out of memory");
            std::memcpy(copy, anchored.data(), anchored.size());
            zip_source_t* src = zip_source_buffer(z, copy, anchored.size(), 1);
            if (!src) {
                std::free(copy);
                throw std::runtime_error(std::string("cannot replace ") + name + ": " + zip_strerror(z));
            }
            if (zip_file_replace(z, static_cast<zip_uint64_t>(i), src, ZIP_FL_ENC_UTF_8) != 0) {
                zip_source_free(src);
                throw std::runtime_error(std::string("cannot replace ") + name + ": " + zip_strerror(z));
            }
        }
        if (zip_close(z) != 0)
            throw std::runtime_error(std::string("cannot anchor the pictures: ") + zip_strerror(z));
    } catch (...) {
        zip_discard(z);
        throw;
    }
}

std::string errnoText(int err) { return err != 0 ? std::string(" (") + std::strerror(err) + ")" : std::string(); }

} // namespace

std::string sheetName(const std::string& caption, std::vector<std::string>& used) {
    // The rule's name: the text before the first ".png" (case-sensitive), every "." removed.
    // A caption without ".png" gives the empty rule name, which is never valid.
    const auto png = caption.find(".png");
    std::string name = png == std::string::npos ? std::string() : caption.substr(0, png);
    std::erase(name, '.');
    if (validSheetName(name) && !nameTaken(name, used)) {
        used.push_back(name);
        return name;
    }

    // Otherwise a name derived from the file name:
    //  1. the caption without its extension (the text from its last "." on, unless that
    //     "." is its first character);
    //  2. every character the spreadsheet refuses ([ ] : * ? / \ and control characters)
    //     and every byte that is not well-formed UTF-8 replaced by "_";
    //  3. an empty result becomes "Picture";
    //  4. cut to 31 UTF-16 code units, between characters, and an apostrophe left at
    //     either end replaced by "_"; if that name is used already (case-insensitively,
    //     "Summary" and the reserved "History" included), the same cut to 31 units less
    //     the suffix, then " (2)", " (3)" ... until the name is unused.
    std::string base = caption;
    if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0)
        base.erase(dot);
    std::string clean;
    for (std::size_t i = 0; i < base.size();) {
        char32_t cp;
        const std::size_t n = decodeUtf8(base, i, cp);
        if (n == 0 || forbiddenInSheetName(cp)) {
            clean += '_';
            i += n == 0 ? 1 : n;
        } else {
            clean.append(base, i, n);
            i += n;
        }
    }
    if (clean.empty())
        clean = "Picture";
    for (int n = 1;; ++n) {
        const std::string suffix = n == 1 ? std::string() : " (" + std::to_string(n) + ")";
        std::string candidate = cutToUnits(clean, kMaxSheetName - suffix.size());
        guardApostrophes(candidate);
        candidate += suffix;
        if (!nameTaken(candidate, used)) {
            used.push_back(candidate);
            return candidate;
        }
    }
}

std::string workbookPath(const std::string& folder, std::time_t when) {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    std::string folderName = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);

    std::tm local{};
    if (!localtime_r(&when, &local))
        throw std::runtime_error("cannot convert the export time to local time");
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M%S", &local);
    // The file system root has no name of its own: the file is then just "results ...".
    const std::string lead = folderName.empty() || folderName == "/" ? "" : folderName + " ";
    return folder + lead + "results " + stamp + ".xlsx";
}

void writeWorkbook(const std::string& path, const std::string& folder, const std::vector<PictureResult>& rows,
                   const std::string& origin, bool replace) {
    if (rows.empty())
        throw std::runtime_error("no result rows to export to " + path);

    std::vector<std::string> used = {"Summary"};
    std::vector<std::string> names(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].active)
            names[i] = sheetName(rows[i].file, used);

    // Refuse an existing file before any work; the final rename refuses it again, atomically.
    struct stat st;
    if (!replace && ::lstat(path.c_str(), &st) == 0)
        throw std::runtime_error("will not replace the existing file " + path + ": " + std::strerror(EEXIST));

    const std::string tmp = createTemporaryBeside(path);
    lxw_workbook* wb = workbook_new(tmp.c_str());
    try {
        if (!wb)
            throw std::runtime_error("cannot start the workbook: out of memory");
        const Formats f{fill(wb, kBlack), fill(wb, kRed), fill(wb, kLime), fill(wb, kSkyBlue), fill(wb, kSkyBlue)};
        format_set_font_color(f.header, kWhite);
        format_set_text_wrap(f.caption);
        setProperties(wb, folder, origin);

        writeSummary(wb, f, folder, rows);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].active)
                writePictureSheet(wb, f, folder, rows[i], names[i]);

        errno = 0;
        const lxw_error err = workbook_close(wb);
        wb = nullptr; // closed and freed whatever the outcome
        if (err != LXW_NO_ERROR)
            throw std::runtime_error(lxw_strerror(err) + errnoText(errno));
        anchorPicturesByTheirSize(tmp);
    } catch (const std::exception& e) {
        if (wb)
            lxw_workbook_free(wb);
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot write the workbook " + path + ": " + e.what());
    }
    commitTemporaryFile(tmp, path, replace);
}

} // namespace uptake
