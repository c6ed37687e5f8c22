/*
 * Every helper here walks the kSettings table: the constructor applies each entry's start value
 * through its setter, findSetting matches a settings-file name, and settingsProblem checks each
 * entry's range and couplings, returning only the first broken rule in table order.
 */
#include "pipeline/settings.h"

namespace uptake {

Settings::Settings() {
    for (const SettingInfo& info : kSettings)
        info.set(*this, info.start);
}

const SettingInfo* findSetting(std::string_view json) {
    for (const SettingInfo& info : kSettings)
        if (json == info.json)
            return &info;
    return nullptr;
}

const char* channelLetter(int value) {
    static constexpr const char* kLetters[] = {"R", "G", "B"};
    // Values outside 0..2 give "?" instead of indexing past the array.
    return value >= 0 && value <= 2 ? kLetters[value] : "?";
}

std::optional<std::string> settingsProblem(const Settings& s) {
    for (const SettingInfo& info : kSettings) {
        const int v = info.get(s);
        if (v < info.min || v > info.max)
            return std::string(info.json) + " is " + std::to_string(v) + ", outside " + std::to_string(info.min) +
                   ".." + std::to_string(info.max);
        // Only staysBelow is checked; each staysAbove in the table has a matching staysBelow on
        // its partner.
        if (info.staysBelow != SettingId::None && v >= settingInfo(info.staysBelow).get(s))
            return std::string(info.json) + " must be below " + settingInfo(info.staysBelow).json;
        // The id comparison reports a pair of exclusive flags once, from the earlier entry: RedSq
        // and RedThr both set gives "RedSq and RedThr cannot both be true".
        if (info.excludes != SettingId::None && v != 0 && settingInfo(info.excludes).get(s) != 0 &&
            info.id < info.excludes)
            return std::string(info.json) + " and " + settingInfo(info.excludes).json + " cannot both be true";
    }
    return std::nullopt;
}

} // namespace uptake
