/*
 * Parses a JSON settings object and writes each name it knows into the matching Settings field,
 * looked up in three tables: whole numbers with bounds, booleans, and channel letters. Each value
 * is checked for type and range as it is read. The checks that tie fields together run only after
 * every name is applied, so a file may give Black and Full in either order. The first problem
 * throws, and fields written before it keep their new values, so s can be left partly changed.
 */
#include "cli/batch_settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <map>
#include <stdexcept>

namespace uptake {
namespace {

// Where a whole-number setting is stored, and its inclusive bounds.
struct IntField {
    int* target;
    int min, max;
};

// Every rejection goes through this helper, or through the throw for unknown names, so callers
// only need to catch std::invalid_argument.
void check(bool ok, const std::string& message) {
    if (!ok)
        throw std::invalid_argument(message);
}

} // namespace

void applySettingsJson(const std::string& json, Settings& s) {
    QJsonParseError err{};
    // On a parse error fromJson returns a null document and fills err with the reason and the byte
    // offset.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &err);
    check(!doc.isNull(), "settings are not valid JSON: " + err.errorString().toStdString() + " at offset " +
                             std::to_string(err.offset));
    check(doc.isObject(), "settings must be a JSON object");

    // The bounds leave room for the strict orders checked at the end: Black stops at 254 and Full
    // starts at 1, and Min, Discrim and Max are each one step apart at their ends.
    const std::map<std::string, IntField> ints = {
        {"RedBlack", {&s.red.black, 0, 254}},     {"RedFull", {&s.red.full, 1, 255}},
        {"GreenBlack", {&s.green.black, 0, 254}}, {"GreenFull", {&s.green.full, 1, 255}},
        {"BlueBlack", {&s.blue.black, 0, 254}},   {"BlueFull", {&s.blue.full, 1, 255}},
        {"NucMin", {&s.nucMin, 0, 8190}},         {"NucDiscrim", {&s.nucDiscrim, 1, 8191}},
        {"NucMax", {&s.nucMax, 2, 8192}},         {"NucExtra", {&s.nucExtra, 0, 20}},
    };
    const std::map<std::string, bool*> bools = {
        {"RedExp", &s.red.exp},       {"RedSq", &s.red.sq},           {"RedThr", &s.red.thr},
        {"RedInv", &s.red.inv},       {"GreenExp", &s.green.exp},     {"GreenSq", &s.green.sq},
        {"GreenThr", &s.green.thr},   {"GreenInv", &s.green.inv},     {"BlueExp", &s.blue.exp},
        {"BlueSq", &s.blue.sq},       {"BlueThr", &s.blue.thr},       {"BlueInv", &s.blue.inv},
        {"LookForNuclei", &s.lookForNuclei}, {"SmallAreas", &s.smallAreas}, {"BlackenInRed", &s.blackenInRed},
    };
    const std::map<std::string, FileChannel*> channels = {
        {"SugarChannel", &s.sugarChannel}, {"CalceinChannel", &s.calceinChannel}, {"NucleiChannel", &s.nucleiChannel}};

    const QJsonObject obj = doc.object();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string name = it.key().toStdString();
        const QJsonValue v = it.value();
        if (auto i = ints.find(name); i != ints.end()) {
            // A non-number gives the -1e300 default, but isDouble rejects it first. The
            // whole-number test truncates and compares: 12.5 becomes 12, which is not 12.5, so it
            // is refused, while 1e3 passes as 1000.
            const double d = v.toDouble(-1e300);
            check(v.isDouble() && d == static_cast<double>(static_cast<long long>(d)),
                  "setting " + name + " must be a whole number");
            // The range is tested only after the value is known to be whole, so the message can
            // print it as an integer.
            check(d >= i->second.min && d <= i->second.max,
                  "setting " + name + " is " + std::to_string(static_cast<long long>(d)) + ", outside " +
                      std::to_string(i->second.min) + ".." + std::to_string(i->second.max));
            *i->second.target = static_cast<int>(d);
        } else if (auto b = bools.find(name); b != bools.end()) {
            check(v.isBool(), "setting " + name + " must be true or false");
            *b->second = v.toBool();
        } else if (auto c = channels.find(name); c != channels.end()) {
            const QString t = v.toString();
            // toString gives an empty string for a non-string value. Only the exact upper-case
            // letters are accepted, so "r" is refused.
            check(v.isString() && (t == "R" || t == "G" || t == "B"), "setting " + name + " must be \"R\", \"G\" or \"B\"");
            *c->second = t == "R" ? FileChannel::R : t == "G" ? FileChannel::G : FileChannel::B;
        } else {
            // Unknown names are an error rather than being skipped, so a misspelt name cannot
            // silently leave a setting at its old value.
            throw std::invalid_argument("unknown setting " + name);
        }
    }
    // These checks see the file's values combined with what s held before. For example, a file
    // giving only RedFull 5 while RedBlack is still 10 fails here.
    const std::pair<const char*, const CurveSettings*> curves[] = {{"Red", &s.red}, {"Green", &s.green}, {"Blue", &s.blue}};
    for (const auto& [colour, c] : curves) {
        check(c->black < c->full, std::string(colour) + "Black must be below " + colour + "Full");
        check(!(c->sq && c->thr), std::string(colour) + "Sq and " + colour + "Thr cannot both be true");
    }
    // Both inequalities are strict, so equal neighbours such as NucMin 300 with NucDiscrim 300 are
    // refused.
    check(s.nucMin < s.nucDiscrim && s.nucDiscrim < s.nucMax, "NucMin < NucDiscrim < NucMax must hold");
}

} // namespace uptake
