/*
 * Reads the settings of a picture back out of an xlsx workbook (a zip of XML parts) with libzip
 * and QXmlStreamReader, or out of a settings file. Archive opens the zip read-only and hands out
 * whole parts. sheetEntries maps sheet names to their parts through xl/workbook.xml and its
 * relationships, sharedStrings loads the string table, and settingsCells gathers the cells of
 * sheet rows 4 to 14. readSettings then pairs each label with the cell to its right and checks the
 * values against kSettings. Every error is a std::invalid_argument thrown by fail, which the
 * public functions catch to add the workbook, sheet or file to the message.
 */
#include "report/workbook_reader.h"

#include <QString>
#include <QXmlStreamReader>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include "pipeline/settings_file.h"

namespace uptake {
namespace {

// The rows of a picture sheet that hold the settings block and the settings beside it
// (sheet rows 4 to 14, 0-based 3 to 13). Only these are read: the file name in row 2 or
// a figure caption could otherwise pass for a label.
constexpr int kFirstSettingsRow = 3;
// settingsCells stops reading a sheet at the first row past this one.
constexpr int kLastSettingsRow = 13;
// Labels that stand beside the settings without being settings.
constexpr const char* kOtherLabels[] = {"File size (bytes)", "SHA-256"};
// A part larger than this is not one Uptake wrote; it is refused before it is inflated.
constexpr zip_uint64_t kMaxPartSize = 256u << 20;

// The single way errors leave this code, so callers need only catch std::invalid_argument to add
// context.
[[noreturn]] void fail(const std::string& message) { throw std::invalid_argument(message); }

// zip_discard rather than zip_close: the archive is only read, so there are no changes to write
// back.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Owns the open archive for its lifetime; m_path is kept only so that error messages can name the
// workbook.
class Archive {
public:
    explicit Archive(const std::string& path) : m_path(path) {
        int code = 0;
        // On failure, code receives libzip's error number, which is turned into text through a
        // zip_error_t and freed again before the throw.
        zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
        if (!z) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            const std::string why = zip_error_strerror(&error);
            zip_error_fini(&error);
            fail("cannot read the workbook " + path + ": " + why);
        }
        m_zip.reset(z);
    }

    // Flags 0: the part name must match exactly, case included.
    bool has(const std::string& name) const { return zip_name_locate(m_zip.get(), name.c_str(), 0) >= 0; }

    // Returns the whole part as bytes; fails if the part is missing, too large, unreadable or
    // shorter than its stated size.
    std::string read(const std::string& name) const {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(m_zip.get(), name.c_str(), 0, &st) != 0)
            fail("the workbook " + m_path + " has no part " + name + ": it is not a workbook Uptake wrote");
        // The size must be known and at most kMaxPartSize (256 << 20 bytes, 256 MiB) before a
        // string of that size is allocated.
        if (!(st.valid & ZIP_STAT_SIZE) || st.size > kMaxPartSize)
            fail("the workbook " + m_path + " has a part " + name + " too large to be one Uptake wrote");
        std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen(m_zip.get(), name.c_str(), 0));
        if (!f)
            fail("cannot read " + name + " in the workbook " + m_path + ": " + zip_strerror(m_zip.get()));
        std::string data(static_cast<std::size_t>(st.size), '\0');
        zip_int64_t got = 0;
        // zip_fread may return fewer bytes than asked for, so the read repeats; a 0 return ends
        // the loop early and is caught by the size check below.
        while (static_cast<zip_uint64_t>(got) < st.size) {
            const zip_int64_t n = zip_fread(f.get(), data.data() + got, st.size - static_cast<zip_uint64_t>(got));
            if (n < 0)
                fail("cannot read " + name + " in the workbook " + m_path + ": " + zip_file_strerror(f.get()));
            if (n == 0)
                break;
            got += n;
        }
        if (static_cast<zip_uint64_t>(got) != st.size)
            fail("the part " + name + " of the workbook " + m_path + " is cut short");
        return data;
    }

private:
    std::string m_path;
    std::unique_ptr<zip_t, ZipCloser> m_zip;
};

// Called after a parse loop: QXmlStreamReader also reaches atEnd on an error, so this is what
// tells a finished part from a broken one.
void checkXml(const QXmlStreamReader& xml, const std::string& path, const std::string& part) {
    if (xml.hasError())
        fail("the part " + part + " of the workbook " + path + " is not well-formed XML: " +
             xml.errorString().toStdString() + " at line " + std::to_string(xml.lineNumber()));
}

// One sheet as the workbook lists it.
struct SheetEntry {
    std::string name;
    std::string part; // its path inside the archive ("xl/worksheets/sheet2.xml")
};

// The sheets in the workbook's order with their parts, from xl/workbook.xml and its
// relationships.
std::vector<SheetEntry> sheetEntries(const Archive& zip, const std::string& path) {
    // The relationships are read first, because each sheet in workbook.xml names its part only
    // through a relationship id.
    std::map<QString, QString> targets; // relationship id -> target
    {
        const std::string part = "xl/_rels/workbook.xml.rels";
        const std::string text = zip.read(part);
        QXmlStreamReader xml(QByteArray::fromStdString(text));
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("Relationship"))
                targets[xml.attributes().value("Id").toString()] = xml.attributes().value("Target").toString();
        }
        checkXml(xml, path, part);
    }
    std::vector<SheetEntry> sheets;
    const std::string part = "xl/workbook.xml";
    const std::string text = zip.read(part);
    QXmlStreamReader xml(QByteArray::fromStdString(text));
    const QString relNs = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("sheet"))
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        // The id is looked up in the relationships namespace; the literal "r:id" attribute is the
        // fallback when that namespace is not resolved.
        const QString id = a.hasAttribute(relNs, "id") ? a.value(relNs, "id").toString() : a.value("r:id").toString();
        const auto it = targets.find(id);
        const std::string name = a.value("name").toString().toStdString();
        if (it == targets.end())
            fail("the workbook " + path + " does not say where its sheet " + name + " is");
        // Targets are relative to xl/, or absolute within the archive.
        const QString target = it->second;
        // "worksheets/sheet2.xml" becomes "xl/worksheets/sheet2.xml", and
        // "/xl/worksheets/sheet2.xml" loses its leading slash to give the same path.
        const std::string where = target.startsWith('/') ? target.mid(1).toStdString() : "xl/" + target.toStdString();
        sheets.push_back({name, where});
    }
    checkXml(xml, path, part);
    return sheets;
}

// The text of each shared string: the runs of a rich text joined, phonetic hints left out.
std::vector<QString> sharedStrings(const Archive& zip, const std::string& path) {
    // Indexed as cells refer to shared strings: the k-th si element is entry k.
    std::vector<QString> strings;
    const std::string part = "xl/sharedStrings.xml";
    if (!zip.has(part))
        return strings; // a workbook without strings
    const std::string text = zip.read(part);
    QXmlStreamReader xml(QByteArray::fromStdString(text));
    // The depth of the open rPh elements; t elements inside one are phonetic hints and are
    // skipped.
    int phonetic = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("si"))
                strings.emplace_back();
            else if (xml.name() == QLatin1String("rPh"))
                ++phonetic;
            else if (xml.name() == QLatin1String("t") && phonetic == 0 && !strings.empty())
                strings.back() += xml.readElementText();
        } else if (xml.isEndElement() && xml.name() == QLatin1String("rPh")) {
            // Leaving a phonetic run lets the t elements after it count again.
            --phonetic;
        }
    }
    checkXml(xml, path, part);
    return strings;
}

// A cell's value; text is kept for numbers too, so that messages can quote what the sheet holds.
struct Cell {
    bool isNumber = false;
    double number = 0;
    QString text; // a string cell's text, or a number's as written
};

// "B12" -> column 1, row 11; false for anything else.
bool parseReference(const QString& ref, int& row, int& col) {
    // At most three letters are taken. "AB7" gives c = 1 * 26 + 2 = 28, so column 27, row 6. A
    // reference with no letters, or with nothing after them, is rejected.
    int i = 0, c = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && i < 3)
        c = c * 26 + (ref[i++].unicode() - 'A' + 1);
    if (i == 0 || i == ref.size())
        return false;
    bool ok = false;
    const int r = ref.mid(i).toInt(&ok);
    if (!ok || r < 1)
        return false;
    row = r - 1;
    col = c - 1;
    return true;
}

// The cells of the settings rows, by (column, row): column by column, each top down, the
// order in which a label comes before the value to its right.
std::map<std::pair<int, int>, Cell> settingsCells(const Archive& zip, const std::string& path,
                                                  const SheetEntry& sheet, const std::vector<QString>& strings) {
    // Keyed by (column, row), so a std::map iterates column by column and each column top down.
    std::map<std::pair<int, int>, Cell> cells;
    const std::string text = zip.read(sheet.part);
    QXmlStreamReader xml(QByteArray::fromStdString(text));
    // The current row and the last column seen, used for rows and cells that carry no r attribute.
    int row = -1, col = -1;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("row")) {
            bool ok = false;
            const int r = xml.attributes().value("r").toInt(&ok);
            // A row without a valid r attribute follows the one before it.
            row = ok && r >= 1 ? r - 1 : row + 1;
            col = -1;
            // Cells past the settings rows are never parsed, and checkXml below judges only the
            // part read so far.
            if (row > kLastSettingsRow)
                break; // rows come in order; the rest of the sheet holds no setting
            continue;
        }
        if (xml.name() != QLatin1String("c"))
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        // A cell without a reference takes the next column of the current row.
        int r = row, c = col + 1;
        if (a.hasAttribute("r") && !parseReference(a.value("r").toString(), r, c))
            fail("the sheet " + sheet.name + " of the workbook " + path + " has a cell with the reference " +
                 a.value("r").toString().toStdString());
        col = c;
        const QString type = a.value("t").toString();
        QString value, inlineText;
        bool hasValue = false;
        // Walks the children of the c element up to its end tag, so the parser stays in step even
        // for cells skipped below.
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("v")) {
                value = xml.readElementText();
                hasValue = true;
            } else if (xml.name() == QLatin1String("is")) {
                // An inline string: its runs' texts joined.
                while (!xml.atEnd() && !(xml.isEndElement() && xml.name() == QLatin1String("is"))) {
                    xml.readNext();
                    if (xml.isStartElement() && xml.name() == QLatin1String("t"))
                        inlineText += xml.readElementText();
                }
                hasValue = true;
            } else {
                xml.skipCurrentElement();
            }
        }
        // Cells outside the settings rows, and cells with neither v nor is, are dropped only after
        // their children have been consumed.
        if (r < kFirstSettingsRow || r > kLastSettingsRow || !hasValue)
            continue;
        Cell cell;
        if (type == QLatin1String("s")) {
            bool ok = false;
            // A shared-string cell's v holds an index into strings; it must parse and lie in
            // range.
            const unsigned long k = value.toULong(&ok);
            if (!ok || k >= strings.size())
                fail("the sheet " + sheet.name + " of the workbook " + path + " refers to a shared string that is not there");
            cell.text = strings[k];
        } else if (type == QLatin1String("inlineStr")) {
            cell.text = inlineText;
        } else if (type == QLatin1String("str") || type == QLatin1String("e") || type == QLatin1String("b")) {
            cell.text = value; // a formula's text, an error or a truth value: no setting's number
        } else {
            cell.isNumber = true;
            cell.number = value.toDouble(&cell.isNumber);
            cell.text = value;
        }
        // A later cell with the same reference replaces the earlier one.
        cells[{c, r}] = cell;
    }
    checkXml(xml, path, sheet.part);
    return cells;
}

std::string quoted(const QString& s) { return "\"" + s.toStdString() + "\""; }

// The value of a setting's cell, checked as applySettingsJson checks a settings file's.
int settingValue(const SettingInfo& info, const Cell* cell) {
    // The setting's JSON name is used in the messages, as a settings file would name it.
    const std::string name = info.json;
    if (!cell)
        fail(name + " (\"" + info.workbookLabel + "\") has no value");
    switch (info.kind) {
    case SettingKind::Whole: {
        // For example, 2.5 fails as not whole, 12 fails against a range of 0..10, and 3 returns 3.
        const double d = cell->number;
        if (!cell->isNumber || !std::isfinite(d) || d != std::floor(d))
            fail(name + " must be a whole number, not " + quoted(cell->text));
        if (d < info.min || d > info.max)
            fail(name + " is " + cell->text.toStdString() + ", outside " + std::to_string(info.min) + ".." +
                 std::to_string(info.max));
        return static_cast<int>(d);
    }
    case SettingKind::Flag:
        // Only the exact texts "set" and "not set" are accepted, as the workbook writes flags.
        if (!cell->isNumber && cell->text == QLatin1String("set"))
            return 1;
        if (!cell->isNumber && cell->text == QLatin1String("not set"))
            return 0;
        fail(name + " must be \"set\" or \"not set\", not " + quoted(cell->text));
    case SettingKind::Channel:
        // v runs over the three channel indices 0..2, and a match returns its index.
        for (int v = 0; v < 3; ++v)
            if (!cell->isNumber && cell->text == QLatin1String(channelLetter(v)))
                return v;
        fail(name + " must be \"R\", \"G\" or \"B\", not " + quoted(cell->text));
    }
    // Reached only for a kind that none of the cases above handles.
    fail(name + " has a kind no cell holds");
}

// Every setting in kSettings must be found exactly once, and the resulting combination must pass
// settingsProblem.
Settings readSettings(const std::map<std::pair<int, int>, Cell>& cells) {
    // A label used by several settings is matched to the table's entries with that label in order
    // of appearance.
    std::map<std::string, int> seen;            // label -> occurrences so far
    std::set<std::pair<int, int>> values;       // cells taken as a label's value
    std::vector<bool> found(kSettingCount, false);
    Settings s;
    for (const auto& [where, cell] : cells) {
        // Numbers, empty texts and cells already taken as a value can never be labels.
        if (cell.isNumber || values.count(where) || cell.text.isEmpty())
            continue;
        const std::pair<int, int> right{where.first + 1, where.second};
        const std::string label = cell.text.toStdString();
        // The value beside these labels (a size or a hash) is marked as taken, so its text is
        // never read as a setting's label.
        if (std::any_of(std::begin(kOtherLabels), std::end(kOtherLabels), [&](const char* o) { return label == o; })) {
            values.insert(right);
            continue;
        }
        // The occurrence-th entry of the table with this label.
        const int occurrence = seen[label]++;
        int k = 0;
        const SettingInfo* info = nullptr;
        for (const SettingInfo& i : kSettings)
            if (label == i.workbookLabel && k++ == occurrence) {
                info = &i;
                break;
            }
        // When k is 0 no entry has this label; otherwise the label occurs more often than there
        // are entries for it.
        if (!info)
            fail(k == 0 ? "unknown setting " + quoted(cell.text)
                        : "the label " + quoted(cell.text) + " stands more often than the " + std::to_string(k) +
                              " settings it names");
        // Marking the right cell works because column-by-column order reaches a label before its
        // value; otherwise a text value such as "set" or "R" would be read as a label.
        values.insert(right);
        const auto it = cells.find(right);
        info->set(s, settingValue(*info, it == cells.end() ? nullptr : &it->second));
        found[static_cast<std::size_t>(info->id)] = true;
    }
    // A setting whose label never appeared is an error; there is no default for it.
    for (const SettingInfo& info : kSettings)
        if (!found[static_cast<std::size_t>(info.id)])
            fail(std::string("missing setting ") + info.json + " (label \"" + info.workbookLabel + "\")");
    if (const auto problem = settingsProblem(s))
        fail(*problem);
    return s;
}

// Reads the file in binary, unchanged; a file that cannot be opened fails with a message that
// later handlers recognise.
std::string readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read the settings file " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

// If the whole text opens as a file, or has no colon, it is a path; otherwise it splits at the
// last colon, so "out.xlsx:Sheet 2" gives "out.xlsx" and "Sheet 2", while an existing
// "C:\out.xlsx" stays whole.
SettingsSource splitSettingsSource(const std::string& text) {
    std::ifstream probe(text, std::ios::binary);
    const auto colon = text.rfind(':');
    if (probe || colon == std::string::npos)
        return {text, ""};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

// Checks for the local file header signature "PK\3\4"; a file shorter than four bytes, or one that
// cannot be opened, is not a zip.
bool isZipFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && magic[0] == 'P' && magic[1] == 'K' && magic[2] == 3 && magic[3] == 4;
}

// Keeps the workbook's sheet order and leaves out only a sheet named exactly "Summary".
std::vector<std::string> pictureSheets(const std::string& path) {
    const Archive zip(path);
    std::vector<std::string> names;
    for (const SheetEntry& e : sheetEntries(zip, path))
        if (e.name != "Summary")
            names.push_back(e.name);
    return names;
}

// With an empty sheet, the first picture sheet is chosen; names lists every picture sheet for the
// error message.
Settings settingsFromWorkbook(const std::string& path, const std::string& sheet) {
    const Archive zip(path);
    const std::vector<SheetEntry> sheets = sheetEntries(zip, path);
    const SheetEntry* chosen = nullptr;
    std::string names;
    for (const SheetEntry& e : sheets) {
        if (e.name == "Summary")
            continue;
        names += (names.empty() ? "" : ", ") + e.name;
        if (!chosen && (sheet.empty() || e.name == sheet))
            chosen = &e;
    }
    if (!chosen && sheet.empty())
        fail("the workbook " + path + " has no picture sheet to take settings from");
    if (!chosen)
        fail("the workbook " + path + " has no picture sheet " + sheet + (names.empty() ? "" : "; it has " + names));
    try {
        // The shared strings are loaded before the cells, because a cell's text is looked up as it
        // is read.
        return readSettings(settingsCells(zip, path, *chosen, sharedStrings(zip, path)));
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        // Messages that already name the workbook need it only once.
        if (what.find(path) != std::string::npos)
            throw;
        fail("the workbook " + path + ", sheet " + chosen->name + ": " + what);
    }
}

// A sheet name or the zip signature selects a workbook, and base is then not used; otherwise the
// file is read as JSON and applied to a copy of base.
Settings settingsFromSource(const SettingsSource& source, const Settings& base) {
    if (!source.sheet.empty() || isZipFile(source.path))
        return settingsFromWorkbook(source.path, source.sheet);
    Settings s = base;
    try {
        applySettingsJson(readTextFile(source.path), s);
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        // The message from readTextFile already names the file, so it is rethrown unchanged.
        if (what.rfind("cannot read the settings file", 0) == 0)
            throw;
        fail(source.path + ": " + what);
    }
    return s;
}

} // namespace uptake
