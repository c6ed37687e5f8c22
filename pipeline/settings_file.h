#pragma once
// Settings files: one JSON object that names settings by their names in the settings
// table ({"RedBlack": 12, "SmallAreas": false, "NucleiChannel": "B"}). The batch command
// reads them, the window reads and writes them.
#include <string>

#include "pipeline/settings.h"

namespace uptake {

// Applies the JSON text to s (names not given keep their value). Throws
// std::invalid_argument naming the first unknown name, wrong type or out-of-range value,
// or a combination the window cannot reach (black >= full, Sq. with Thr., Min < Discrim <
// Max broken); s is then unchanged.
void applySettingsJson(const std::string& json, Settings& s);

// All settings as one JSON object in table order, an entry a line; applySettingsJson
// reads it back to the same settings.
std::string settingsJson(const Settings& s);

} // namespace uptake
