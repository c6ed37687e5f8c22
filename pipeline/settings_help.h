#pragma once
// The settings table in words for people: the batch command's --help-settings and the
// README's table are both generated from kSettings, so neither can drift from the names
// that settings files accept.
#include <string>

namespace uptake {

// One line per setting in table order: JSON name, window label with its group, range and
// start value as a settings file writes them (numbers, true/false, "R"/"G"/"B").
std::string settingsHelpText();

// The same as a markdown table with a header row; the README holds a copy.
std::string settingsMarkdown();

} // namespace uptake
