/*
 * Reads and writes settings as one JSON object keyed by the names in kSettings. applySettingsJson
 * parses the text and looks each key up with findSetting. It converts the value by the setting's
 * kind (whole number, true/false flag or channel letter) and writes it through the setting's set
 * into a copy. The copy is assigned back only after every key has converted and settingsProblem
 * has passed the whole combination. settingsJson walks kSettings in order and writes each value in
 * the same three forms.
 */
#include "pipeline/settings_file.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <stdexcept>

namespace uptake {
namespace {

// Turns a failed condition into std::invalid_argument carrying message. Callers build the message
// even when ok is true.
void check(bool ok, const std::string& message) {
    if (!ok)
        throw std::invalid_argument(message);
}

// A JSON number that is a whole number within the setting's range. The range is checked
// on the double before any conversion, so 1e300 or 2^63 are refused, not converted.
int wholeValue(const SettingInfo& info, const QJsonValue& v) {
    const double d = v.toDouble();
    check(v.isDouble() && std::isfinite(d) && d == std::floor(d), std::string(info.json) + " must be a whole number");
    if (d < info.min || d > info.max) {
        // Magnitudes below 1e15 print as whole numbers through long long, so 300 shows as 300 and
        // not 300.000000. Larger ones go through QString::number, so 1e300 shows as 1e+300.
        const std::string shown = std::fabs(d) < 1e15 ? std::to_string(static_cast<long long>(d))
                                                      : QString::number(d).toStdString();
        throw std::invalid_argument(std::string(info.json) + " is " + shown + ", outside " +
                                    std::to_string(info.min) + ".." + std::to_string(info.max));
    }
    // d lies within info.min..info.max here, and both are ints, so the cast keeps the value
    // exactly.
    return static_cast<int>(d);
}

} // namespace

void applySettingsJson(const std::string& json, Settings& s) {
    QJsonParseError err{};
    // On a parse error fromJson returns a null document and fills err with a message and byte
    // offset, which the check reports.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &err);
    check(!doc.isNull(), "settings are not valid JSON: " + err.errorString().toStdString() + " at offset " +
                             std::to_string(err.offset));
    check(doc.isObject(), "settings must be a JSON object");

    // Values go into a copy so that a throw anywhere below leaves s untouched. The assignment at
    // the end is the only write to s.
    Settings next = s;
    const QJsonObject obj = doc.object();
    // QJsonObject iterates in key order, so of several bad entries the one reported first is the
    // first by name, not by its place in the text.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string name = it.key().toStdString();
        const SettingInfo* info = findSetting(name);
        check(info != nullptr, "unknown setting " + name);
        const QJsonValue v = it.value();
        switch (info->kind) {
        case SettingKind::Whole:
            info->set(next, wholeValue(*info, v));
            break;
        case SettingKind::Flag:
            check(v.isBool(), name + " must be true or false");
            // Flags are stored through set as 1 for true and 0 for false.
            info->set(next, v.toBool() ? 1 : 0);
            break;
        case SettingKind::Channel: {
            const QString t = v.toString();
            check(v.isString() && (t == "R" || t == "G" || t == "B"), name + " must be \"R\", \"G\" or \"B\"");
            // R, G and B map to 0, 1 and 2. The check above has already refused any other text or
            // type.
            info->set(next, t == "R" ? 0 : t == "G" ? 1 : 2);
            break;
        }
        }
    }
    // Rules between settings are checked only after every key is applied, so a file may give
    // related values in any order. settingsProblem yields a message when the combination is
    // refused.
    if (const auto problem = settingsProblem(next))
        throw std::invalid_argument(*problem);
    s = next;
}

std::string settingsJson(const Settings& s) {
    // Built by hand so entries keep table order: an opening brace, then one indented "name": value
    // line per setting, then a closing brace and a newline.
    std::string out = "{";
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
        const SettingInfo& info = kSettings[i];
        const int v = info.get(s);
        // The first entry gets only a newline before its quote; every later one also gets a comma
        // ending the previous line.
        out += i == 0 ? "\n  \"" : ",\n  \"";
        out += info.json;
        out += "\": ";
        switch (info.kind) {
        case SettingKind::Whole:
            out += std::to_string(v);
            break;
        case SettingKind::Flag:
            out += v ? "true" : "false";
            break;
        case SettingKind::Channel:
            out += std::string("\"") + channelLetter(v) + "\"";
            break;
        }
    }
    return out + "\n}\n";
}

} // namespace uptake
