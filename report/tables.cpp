#include "report/tables.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <sstream>

namespace uptake {
namespace {

// A JSON string literal with JSON's escapes.
std::string jsonString(const std::string& text) {
    const QByteArray a = QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2).toStdString();
}

std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A two-line caption on one line: its "\r\n" becomes a space.
std::string oneLine(const std::string& caption) {
    std::string out;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '\r' && i + 1 < caption.size() && caption[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else {
            out += caption[i];
        }
    }
    return out;
}

} // namespace

std::string jsonLine(const PictureResult& r) {
    std::string out = "{\"file\":" + jsonString(r.file) + ",\"figures\":[";
    const auto texts = figureTexts(r.figures);
    for (std::size_t i = 0; i < texts.size(); ++i)
        out += (i ? "," : "") + jsonString(texts[i]);
    out += "]";
    if (!r.error.empty())
        out += ",\"error\":" + jsonString(r.error);
    else if (r.search)
        out += ",\"nuccount\":" + std::to_string(r.search->viableEstimate) +
               ",\"nucmode\":" + std::to_string(r.search->modalSize) +
               ",\"viable\":" + std::to_string(r.search->viableAreas) +
               ",\"small\":" + std::to_string(r.search->smallAreas);
    return out + "}";
}

std::string csvTable(const std::vector<PictureResult>& results) {
    std::ostringstream out;
    out << "file";
    for (const FigureInfo& f : kFigures)
        out << ',' << csvField(oneLine(f.caption));
    out << ",nuccount,nucmode,viable,small,error\n";
    for (const PictureResult& r : results) {
        out << csvField(r.file);
        for (const std::string& t : figureTexts(r.figures))
            out << ',' << csvField(t);
        if (r.error.empty() && r.search)
            out << ',' << r.search->viableEstimate << ',' << r.search->modalSize << ',' << r.search->viableAreas
                << ',' << r.search->smallAreas;
        else
            out << ",,,,";
        out << ',' << csvField(r.error) << '\n';
    }
    return out.str();
}

} // namespace uptake
