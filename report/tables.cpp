#include "report/tables.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <array>
#include <charconv>
#include <sstream>

namespace uptake {
namespace {

// A JSON string literal with JSON's escapes.
std::string jsonString(const std::string& text) {
    const QByteArray a = QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2).toStdString();
}

// A CSV field of text: as the JSON has it, a byte that starts no UTF-8 character stands
// as U+FFFD, so that a reader expecting UTF-8 takes the whole table.
std::string csvField(const std::string& raw) {
    const std::string s = QString::fromStdString(raw).toStdString();
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A figure as a number: counts whole, the percentage as the shortest text that reads back
// as the same double; "" when not computed.
std::string figureNumber(const Figures& f, Figure id) {
    if (id != Figure::PercentViable) {
        const auto& c = f.counts[figureIndex(id)];
        return c ? std::to_string(*c) : std::string();
    }
    const std::optional<double> v = f.number(id);
    if (!v)
        return {};
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, *v);
    return std::string(buf, res.ptr);
}

std::string orNull(const std::string& s) { return s.empty() ? std::string("null") : s; }

// nuccount, nucmode, viable, small of a search that ran and did not fail.
std::array<std::string, 4> details(const PictureResult& r) {
    if (!r.error.empty() || !r.search)
        return {};
    return {std::to_string(r.search->viableEstimate), std::to_string(r.search->modalSize),
            std::to_string(r.search->viableAreas), std::to_string(r.search->smallAreas)};
}

constexpr const char* kDetailNames[4] = {"nuccount", "nucmode", "viable", "small"};

const std::string& folderOf(const PictureResult& r, const std::string& folder) {
    return r.folder.empty() ? folder : r.folder;
}

} // namespace

std::string jsonLine(const PictureResult& r, const std::string& folder) {
    std::string out = "{\"file\":" + jsonString(r.file) + ",\"folder\":" + jsonString(folderOf(r, folder)) +
                      ",\"bytes\":" + (r.bytes ? std::to_string(*r.bytes) : std::string("null")) +
                      ",\"sha256\":" + (r.sha256.empty() ? std::string("null") : jsonString(r.sha256)) +
                      ",\"figures\":{";
    for (const FigureInfo& f : kFigures)
        out += std::string(figureIndex(f.id) ? "," : "") + "\"" + f.key + "\":" + orNull(figureNumber(r.figures, f.id));
    out += "},\"texts\":[";
    const auto texts = figureTexts(r.figures);
    for (std::size_t i = 0; i < texts.size(); ++i)
        out += (i ? "," : "") + jsonString(texts[i]);
    out += "]";
    const auto d = details(r);
    for (std::size_t i = 0; i < d.size(); ++i)
        out += std::string(",\"") + kDetailNames[i] + "\":" + orNull(d[i]);
    if (!r.error.empty())
        out += ",\"error\":" + jsonString(r.error);
    for (const auto& [name, value] : r.fields)
        out += "," + jsonString(name) + ":" + jsonString(value);
    return out + "}";
}

std::vector<std::string> tableColumns(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::vector<std::string> c = {"file", "folder", "bytes", "sha256"};
    for (const FigureInfo& f : kFigures)
        c.push_back(f.key);
    c.insert(c.end(), std::begin(kDetailNames), std::end(kDetailNames));
    c.push_back("error");
    for (const auto& field : fields)
        c.push_back(field.first);
    return c;
}

std::vector<TableCell> tableCells(const PictureResult& r, const std::string& folder) {
    std::vector<TableCell> c = {{r.file}, {folderOf(r, folder)},
                                {r.bytes ? std::to_string(*r.bytes) : std::string(), true}, {r.sha256}};
    for (const FigureInfo& f : kFigures)
        c.push_back({figureNumber(r.figures, f.id), true});
    for (const std::string& v : details(r))
        c.push_back({v, true});
    c.push_back({r.error});
    for (const auto& field : r.fields)
        c.push_back({field.second});
    return c;
}

std::string csvTable(const std::vector<PictureResult>& results, const std::string& folder) {
    std::ostringstream out;
    const std::vector<std::string> columns =
        tableColumns(results.empty() ? std::vector<std::pair<std::string, std::string>>() : results.front().fields);
    for (std::size_t i = 0; i < columns.size(); ++i)
        out << (i ? "," : "") << csvField(columns[i]);
    out << '\n';
    for (const PictureResult& r : results) {
        const std::vector<TableCell> cells = tableCells(r, folder);
        for (std::size_t i = 0; i < cells.size(); ++i)
            out << (i ? "," : "") << (cells[i].isNumber ? cells[i].text : csvField(cells[i].text));
        out << '\n';
    }
    return out.str();
}

} // namespace uptake
