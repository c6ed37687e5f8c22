#pragma once
// Settings files of the batch command: a JSON object whose names are those of the
// snapshot (RedBlack ... NucExtra) plus NucDiscrim, LookForNuclei, SmallAreas,
// BlackenInRed, SugarChannel, CalceinChannel and NucleiChannel.
#include <string>

#include "pipeline/settings.h"

namespace uptake {

// Applies the JSON text to s (names not given keep their value). Throws
// std::invalid_argument naming the first unknown name, wrong type, out-of-range value
// or combination the window cannot reach (black >= full, Sq. with Thr., Min < Discrim <
// Max broken).
void applySettingsJson(const std::string& json, Settings& s);

} // namespace uptake
