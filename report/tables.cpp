/*
 * Turns a picture's result into a JSON line, a row of table cells or CSV, and reads a JSON line
 * back into a result. jsonLine writes its members in a fixed order: file, folder, bytes, sha256, a
 * figures object, a texts array, the four search details, an optional error, the file-name fields
 * and, last, an optional shard object. readJsonLine parses with a small reader that keeps member
 * order and number text, checks each member by position and kind, and rebuilds the figures from
 * the texts alone. It then writes the result again with jsonLine and refuses the line unless the
 * two are byte for byte equal. tableColumns and tableCells must list their columns in the same
 * order, because csvTable pairs them by position.
 */
#include "report/tables.h"

#include "report/file_identity.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <array>
#include <charconv>
#include <string_view>
#include <sstream>

namespace uptake {
namespace {

// A JSON string literal with JSON's escapes.
std::string jsonString(const std::string& text) {
    // Wrapping the text in a one-element array and writing it compact gives ["..."], so removing
    // the first and last character leaves the quoted literal with Qt's escapes; for example a"b
    // becomes "a\"b".
    const QByteArray a = QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2).toStdString();
}

// A CSV field of text: as the JSON has it, a byte that starts no UTF-8 character stands
// as U+FFFD, so that a reader expecting UTF-8 takes the whole table.
std::string csvField(const std::string& raw) {
    // The round trip through QString decodes the bytes as UTF-8 and encodes them again, so bytes
    // that are not valid UTF-8 come out as U+FFFD, just as jsonString writes them.
    const std::string s = QString::fromStdString(raw).toStdString();
    // A field is quoted only when it holds a comma, a quote, CR or LF.
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    // Inside quotes, each quote is doubled: a"b becomes "a""b".
    for (char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A figure as a number: counts whole, the percentage as the shortest text that reads back
// as the same double; "" when not computed.
std::string figureNumber(const Figures& f, Figure id) {
    // Every figure except the percentage is stored as an optional whole count at its figure index.
    if (id != Figure::PercentViable) {
        const auto& c = f.counts[figureIndex(id)];
        return c ? std::to_string(*c) : std::string();
    }
    const std::optional<double> v = f.number(id);
    if (!v)
        return {};
    char buf[32];
    // With no format given, to_chars writes the shortest text that parses back to the same double,
    // for example 75 rather than 75.000000. The 32 bytes of buf are enough for that text.
    const auto res = std::to_chars(buf, buf + sizeof buf, *v);
    return std::string(buf, res.ptr);
}

// An empty text stands for a value that is missing. It relies on figureNumber and details giving
// "" in that case.
std::string orNull(const std::string& s) { return s.empty() ? std::string("null") : s; }

// nuccount, nucmode, viable, small of a search that ran and did not fail.
std::array<std::string, 4> details(const PictureResult& r) {
    // A failed analysis or a search that did not run gives four empty strings, which become null
    // in JSON and empty cells in tables. The four values are therefore always all present or all
    // absent.
    if (!r.error.empty() || !r.search)
        return {};
    return {std::to_string(r.search->viableEstimate), std::to_string(r.search->modalSize),
            std::to_string(r.search->viableAreas), std::to_string(r.search->smallAreas)};
}

// bytesOfHex accepts only these characters, and a digit's position in this string is its value.
constexpr char kHexDigits[] = "0123456789abcdef";

// Used in the same order as details() and SearchDetails: as JSON keys, as readJsonLine's members 6
// to 9 and as table column names.
constexpr const char* kDetailNames[4] = {"nuccount", "nucmode", "viable", "small"};

// Returns a reference to one of its arguments, so its result must be used while both arguments
// still exist. The result's own folder wins when it has one.
const std::string& folderOf(const PictureResult& r, const std::string& folder) {
    return r.folder.empty() ? folder : r.folder;
}

} // namespace

// readJsonLine looks up the first ten members by position, so their order here must not change.
// Members written without a value are given as null rather than left out.
std::string jsonLine(const PictureResult& r, const std::string& folder, const ShardMark* shard) {
    std::string out = "{\"file\":" + jsonString(r.file) + ",\"folder\":" + jsonString(folderOf(r, folder)) +
                      ",\"bytes\":" + (r.bytes ? std::to_string(*r.bytes) : std::string("null")) +
                      ",\"sha256\":" + (r.sha256.empty() ? std::string("null") : jsonString(r.sha256)) +
                      ",\"figures\":{";
    // The comma is left out only before the figure whose index is 0.
    for (const FigureInfo& f : kFigures)
        out += std::string(figureIndex(f.id) ? "," : "") + "\"" + f.key + "\":" + orNull(figureNumber(r.figures, f.id));
    // The texts follow table order, because figureTexts stores each text at its figure index.
    out += "},\"texts\":[";
    const auto texts = figureTexts(r.figures);
    for (std::size_t i = 0; i < texts.size(); ++i)
        out += (i ? "," : "") + jsonString(texts[i]);
    out += "]";
    // All four detail members are always written, as numbers or as null.
    const auto d = details(r);
    for (std::size_t i = 0; i < d.size(); ++i)
        out += std::string(",\"") + kDetailNames[i] + "\":" + orNull(d[i]);
    // The error member is written only when there is an error; readJsonLine accepts it only at
    // position 10.
    if (!r.error.empty())
        out += ",\"error\":" + jsonString(r.error);
    // File-name fields become plain string members under their own names. They follow the fixed
    // members and come before the shard.
    for (const auto& [name, value] : r.fields)
        out += "," + jsonString(name) + ":" + jsonString(value);
    // The shard object is always the last member. readJsonLine treats a "shard" key as the mark
    // only in that position.
    if (shard) {
        out += ",\"shard\":{\"part\":" + std::to_string(shard->part) + ",\"of\":" + std::to_string(shard->parts) +
               ",\"row\":" + std::to_string(shard->row) + ",\"rows\":" + std::to_string(shard->rows) +
               ",\"inputs\":" + jsonString(shard->inputs) + ",\"settings\":" + jsonString(shard->settings);
        if (!shard->composite.empty())
            out += ",\"composite\":" + jsonString(shard->composite);
        // A merge names the picture's sheet from the very bytes a single run has, which
        // the text above holds only when they are UTF-8.
        if (QString::fromStdString(r.file).toStdString() != r.file)
            out += ",\"file_bytes\":\"" + lowerHex(r.file.data(), r.file.size()) + "\"";
        out += "}";
    }
    return out + "}";
}

namespace {

// A JSON value with an object's members in the order written, and numbers as their text,
// so that nothing is lost on the way back.
// (A member is a struct of its own: a std::pair of a still incomplete JsonValue is
// refused by clang with GCC's library.)
struct JsonMember;
// A parsed JSON value. Only the fields that match kind carry content: text for scalars, items for
// arrays and members for objects.
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    // Numbers are kept as their characters, so a large count is read exactly by wholeNumber and is
    // never passed through a double.
    std::string text; // a string's UTF-8, a number's or a literal's characters
    std::vector<JsonValue> items;
    // Members stay in the order written, and duplicate keys are kept, not merged.
    std::vector<JsonMember> members;
};
struct JsonMember {
    std::string key;
    JsonValue value;
};

// A recursive-descent JSON parser over a string it holds by reference, so the string must outlive
// the reader. m_i is the index of the next unread byte.
class JsonReader {
public:
    explicit JsonReader(const std::string& s) : m_s(s) {}

    // Accepts one value followed only by whitespace; anything else left over throws.
    JsonValue document() {
        JsonValue v = value(0);
        space();
        if (m_i != m_s.size())
            fail("more after the end of the object");
        return v;
    }

private:
    // Error messages give the byte position as 1-based.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::invalid_argument(what + " at character " + std::to_string(m_i + 1));
    }
    void space() {
        while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\r' || m_s[m_i] == '\n'))
            ++m_i;
    }
    void expect(char c) {
        space();
        if (m_i >= m_s.size() || m_s[m_i] != c)
            fail(std::string("'") + c + "' expected");
        ++m_i;
    }
    // Skips whitespace and consumes c only when c comes next; otherwise it leaves the position
    // after the whitespace.
    bool next(char c) {
        space();
        if (m_i < m_s.size() && m_s[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    // Reads exactly four hex digits of either case and returns a value from 0 to 0xFFFF. It throws
    // when fewer than four characters remain.
    unsigned hex4() {
        if (m_i + 4 > m_s.size())
            fail("a \\u escape cut short");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = m_s[m_i++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("a \\u escape with a character that is not hexadecimal");
        }
        return v;
    }
    // Encodes one code point as UTF-8, using one to four bytes by range. For example, 0xE9 gives
    // C3 A9.
    static void utf8(unsigned cp, std::string& out) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Bytes other than a quote, a backslash or a control character are copied unchanged, so text
    // that is not UTF-8 passes through. The round trip in readJsonLine then decides whether it is
    // accepted.
    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            if (m_i >= m_s.size())
                fail("a string without its closing quote");
            const char c = m_s[m_i++];
            if (c == '"')
                return out;
            // JSON forbids unescaped characters below 0x20 inside strings.
            if (static_cast<unsigned char>(c) < 0x20)
                fail("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_i >= m_s.size())
                fail("an escape cut short");
            switch (const char e = m_s[m_i++]) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00 && m_i + 1 < m_s.size() && m_s[m_i] == '\\' && m_s[m_i + 1] == 'u') {
                    m_i += 2;
                    const unsigned low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        fail("a surrogate pair broken");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xD800 && cp < 0xE000) {
                    fail("a lone surrogate");
                }
                utf8(cp, out);
                break;
            }
            default: fail("an unknown escape");
            }
        }
    }
    // depth counts the arrays and objects already entered. Nesting past 8 levels throws, which
    // limits the recursion.
    JsonValue value(int depth) {
        if (depth > 8)
            fail("objects nested too deeply");
        space();
        if (m_i >= m_s.size())
            fail("a value expected");
        JsonValue v;
        const char c = m_s[m_i];
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            v.text = string();
        } else if (c == '{') {
            v.kind = JsonValue::Kind::Object;
            ++m_i;
            if (!next('}')) {
                do {
                    std::string key = string();
                    expect(':');
                    // The key is read before expect(':') so that a missing colon is reported right
                    // after the key.
                    v.members.push_back(JsonMember{std::move(key), value(depth + 1)});
                } while (next(','));
                expect('}');
            }
        } else if (c == '[') {
            v.kind = JsonValue::Kind::Array;
            ++m_i;
            if (!next(']')) {
                do
                    v.items.push_back(value(depth + 1));
                while (next(','));
                expect(']');
            }
        } else {
            // A scalar is the longest run of characters drawn from the number and literal
            // alphabets. A run is taken as a number by its first character alone; wholeNumber or
            // the final comparison in readJsonLine decides whether its text is used.
            const std::size_t start = m_i;
            while (m_i < m_s.size() && std::string_view("+-.0123456789eEtruefalsn").find(m_s[m_i]) != std::string_view::npos)
                ++m_i;
            v.text = m_s.substr(start, m_i - start);
            if (v.text == "null")
                v.kind = JsonValue::Kind::Null;
            else if (v.text == "true" || v.text == "false")
                v.kind = JsonValue::Kind::Bool;
            else if (!v.text.empty() && (v.text[0] == '-' || (v.text[0] >= '0' && v.text[0] <= '9')))
                v.kind = JsonValue::Kind::Number;
            else
                fail("a value expected");
        }
        return v;
    }

    // A reference to the caller's string; the caller's string is not copied.
    const std::string& m_s;
    std::size_t m_i = 0;
};

// A whole decimal number of T (no sign for unsigned types), or throws naming what.
template <typename T>
T wholeNumber(const std::string& text, const std::string& what) {
    T v{};
    // from_chars accepts a leading '-' only for signed types, and accepts no '+' or whitespace. A
    // value that overflows T sets ec, and text left over such as "12x" leaves end short of the
    // end, so both throw.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        throw std::invalid_argument(what + " is not a whole number: \"" + text + "\"");
    return v;
}

// The percentage's two numbers out of its formula "=(N/(N+S))*100".
Figures::ViableShare shareOfFormula(const std::string& text) {
    // A bad formula is built here and thrown at each point that finds one.
    const auto bad = [&] { return std::invalid_argument("the percentage's text is no formula: \"" + text + "\""); };
    const std::string head = "=(", tail = "))*100";
    if (text.size() < head.size() + tail.size() || text.rfind(head, 0) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        throw bad();
    // For example, "=(30/(30+10))*100" leaves "30/(30+10". viable is what comes before "/(", and
    // small is what comes after the last '+'.
    const std::string inner = text.substr(head.size(), text.size() - head.size() - tail.size()); // N/(N+S
    const auto slash = inner.find("/("), plus = inner.rfind('+');
    if (slash == std::string::npos || plus == std::string::npos || plus < slash)
        throw bad();
    Figures::ViableShare share;
    share.viable = wholeNumber<int64_t>(inner.substr(0, slash), "the percentage's viable nuclei");
    share.small = wholeNumber<int64_t>(inner.substr(plus + 1), "the percentage's small areas");
    // The numbers count only if viablePercentageFormula gives back the very text. This covers the
    // part between "/(" and '+' that the parsing above did not read.
    if (viablePercentageFormula(share.viable, share.small) != text)
        throw bad();
    return share;
}

// Members are matched by position, not looked up by name. The key at position at must be key, and
// the value must have the given kind, or be null where nullable allows it. Error messages give the
// position as 1-based.
const JsonValue& member(const JsonValue& object, std::size_t at, const char* key, JsonValue::Kind kind,
                        bool nullable = false) {
    if (at >= object.members.size() || object.members[at].key != key)
        throw std::invalid_argument(std::string("\"") + key + "\" expected as key " + std::to_string(at + 1));
    const JsonValue& v = object.members[at].value;
    if (v.kind != kind && !(nullable && v.kind == JsonValue::Kind::Null))
        throw std::invalid_argument(std::string("\"") + key + "\" has a value of the wrong kind");
    return v;
}

// Hex digits back to bytes.
std::string bytesOfHex(const std::string& hex) {
    // Only an even number of lower-case hex digits is accepted, two per byte.
    if (hex.size() % 2 != 0 || hex.find_first_not_of(kHexDigits) != std::string::npos)
        throw std::invalid_argument("\"file_bytes\" is not lower-case hex");
    const auto digit = [](char c) { return static_cast<int>(std::string_view(kHexDigits).find(c)); };
    std::string bytes;
    // Each pair of digits becomes one byte; for example, "c3a9" gives the bytes C3 A9.
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(digit(hex[i]) << 4 | digit(hex[i + 1]));
    return bytes;
}

// The shard mark, and into file the name's own bytes when the mark holds them.
ShardMark shardOf(const JsonValue& o, std::string& file) {
    using K = JsonValue::Kind;
    ShardMark m;
    m.part = wholeNumber<int>(member(o, 0, "part", K::Number).text, "part");
    m.parts = wholeNumber<int>(member(o, 1, "of", K::Number).text, "of");
    m.row = wholeNumber<int64_t>(member(o, 2, "row", K::Number).text, "row");
    m.rows = wholeNumber<int64_t>(member(o, 3, "rows", K::Number).text, "rows");
    m.inputs = member(o, 4, "inputs", K::String).text;
    m.settings = member(o, 5, "settings", K::String).text;
    std::size_t at = 6;
    if (at < o.members.size() && o.members[at].key == "composite")
        m.composite = member(o, at++, "composite", K::String).text;
    if (at < o.members.size())
        file = bytesOfHex(member(o, at, "file_bytes", K::String).text);
    return m;
}

} // namespace

// Accepts only a line that jsonLine would write from the result it reads. The same result comes
// back, with folder set to the line's folder, together with the shard mark when there is one.
ReadLine readJsonLine(const std::string& line) {
    using K = JsonValue::Kind;
    const JsonValue o = JsonReader(line).document();
    if (o.kind != K::Object)
        throw std::invalid_argument("the line is no JSON object");
    ReadLine out;
    PictureResult& r = out.result;
    r.file = member(o, 0, "file", K::String).text;
    r.folder = member(o, 1, "folder", K::String).text;
    if (const JsonValue& v = member(o, 2, "bytes", K::Number, true); v.kind == K::Number)
        r.bytes = wholeNumber<uint64_t>(v.text, "bytes");
    if (const JsonValue& v = member(o, 3, "sha256", K::String, true); v.kind == K::String)
        r.sha256 = v.text;
    (void)member(o, 4, "figures", K::Object); // the numbers follow from the texts, checked below
    const JsonValue& texts = member(o, 5, "texts", K::Array);
    if (texts.items.size() != kFigureCount)
        throw std::invalid_argument("\"texts\" does not hold " + std::to_string(kFigureCount) + " texts");
    for (const FigureInfo& f : kFigures) {
        const JsonValue& t = texts.items[figureIndex(f.id)];
        if (t.kind != K::String)
            throw std::invalid_argument(std::string("the text of ") + f.key + " is no string");
        // An empty text means the figure was not computed, so the figure is left unset.
        if (t.text.empty())
            continue;
        if (f.id == Figure::PercentViable)
            r.figures.share = shareOfFormula(t.text);
        else
            r.figures.set(f.id, wholeNumber<int64_t>(t.text, f.key));
    }
    std::array<std::optional<int64_t>, 4> d;
    for (std::size_t k = 0; k < d.size(); ++k)
        if (const JsonValue& v = member(o, 6 + k, kDetailNames[k], K::Number, true); v.kind == K::Number)
            d[k] = wholeNumber<int64_t>(v.text, kDetailNames[k]);
    // The search details are set only when all four are numbers. A line with only some of them
    // leaves search unset, so jsonLine then writes all four as null, and the line is refused.
    if (d[0] && d[1] && d[2] && d[3])
        r.search = SearchDetails{*d[0], *d[1], *d[2], *d[3]};
    // After the ten fixed members come an optional error, then fields with string values, then the
    // shard.
    std::size_t at = 10;
    if (at < o.members.size() && o.members[at].key == "error")
        r.error = member(o, at++, "error", K::String).text;
    for (; at < o.members.size(); ++at) {
        const auto& [key, v] = o.members[at];
        // A "shard" member that is not last or not an object becomes a field when its value is a
        // string, and otherwise throws.
        if (key == "shard" && at + 1 == o.members.size() && v.kind == K::Object)
            out.shard = shardOf(v, r.file);
        else if (v.kind == K::String)
            r.fields.emplace_back(key, v.text);
        else
            throw std::invalid_argument("\"" + key + "\" is no field of the file name");
    }
    // Anything the reading above would lose or change shows here.
    if (jsonLine(r, r.folder, out.shard ? &*out.shard : nullptr) != line)
        throw std::invalid_argument("the line does not read back as it was written");
    return out;
}

// The order here must match tableCells. There are 4 file columns, one per figure, the 4 details,
// the error and then the file-name fields.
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

// Cells marked as numbers are written to CSV as they are. Their texts are digits, a double's
// shortest text or empty.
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
    // The header takes its field names from the first result only. Rows line up with it when every
    // result has the same fields in the same order. With no results, the header alone is written,
    // without field columns.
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
