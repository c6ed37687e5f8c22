#pragma once
// Every setting of the settings column as plain values, so the core can run the same
// chains for the window and for the batch command, and the one table that describes each
// setting: its name in settings files, its label in the workbook and in the window, its
// control, range, start value and steps, the settings it is coupled with and the chain a
// change re-runs. The window's controls, the settings files, the workbook's settings block,
// the batch command's help and the README all read this table.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace uptake {

enum class Channel { Blue = 0, Green = 1, Red = 2 }; // byte offset within a pixel

// Which file channel a stain comes from: item 0 "R", 1 "G", 2 "B".
enum class FileChannel { R = 0, G = 1, B = 2 };

struct CurveSettings {
    int black = 0;    // "Black at:"
    int full = 255;   // "Full at:"
    bool exp = false; // "Exp."
    bool sq = false;  // "Sq."
    bool thr = false; // "Thr."
    bool inv = false; // "Inv."
    friend bool operator==(const CurveSettings&, const CurveSettings&) = default;
};

// The settings; a default-constructed one holds the start values of the table below.
struct Settings {
    CurveSettings red, green, blue;
    int nucMin = 0;      // "Min Size:"
    int nucDiscrim = 0;  // "Discrim. Size:"
    int nucMax = 0;      // "Max Size:"
    int nucExtra = 0;    // "Extra free area:"
    bool lookForNuclei = false;
    bool smallAreas = false;
    bool blackenInRed = false;
    FileChannel sugarChannel = FileChannel::R;
    FileChannel calceinChannel = FileChannel::G;
    FileChannel nucleiChannel = FileChannel::B;

    Settings(); // the start values
    friend bool operator==(const Settings&, const Settings&) = default;
};

// How a setting's value is held: a whole number, a check box (0 or 1) or a file channel
// (0, 1, 2 for "R", "G", "B").
enum class SettingKind : uint8_t { Whole, Flag, Channel };

// What a change of the setting re-runs in the window.
enum class SettingChain : uint8_t {
    Red,      // the red chain
    Green,    // the green chain
    Blue,     // the blue chain with the green chain, the nucleus search and the counts
    BlankRed, // "Blacken in Red": the red display with or without the blanking, then the counts
    Reload,   // the channel assignment: the picture is loaded again
};

// The settings in table order: the 21 of the workbook's settings block in the block's
// order, then the seven the block leaves out.
enum class SettingId : uint8_t {
    RedBlack, RedFull, RedExp, RedSq, RedThr, RedInv,
    GreenBlack, GreenFull, GreenExp, GreenSq, GreenThr, GreenInv,
    BlueBlack, BlueFull, BlueExp, BlueSq, BlueThr, BlueInv,
    NucMin, NucMax, NucExtra,
    NucDiscrim, LookForNuclei, SmallAreas, BlackenInRed, SugarChannel, CalceinChannel, NucleiChannel,
    None, // no setting: the end of a coupling
};
inline constexpr std::size_t kSettingCount = static_cast<std::size_t>(SettingId::None);
// The settings the workbook's settings block records, in its cells' order.
inline constexpr std::size_t kSettingsBlockCount = 21;

struct SettingInfo {
    SettingId id;
    const char* json;          // name in settings files ("RedBlack")
    const char* workbookLabel; // label in a picture sheet's settings block ("Low CO")
    const char* group;         // the group of the settings column it stands in
    const char* windowLabel;   // its caption in the window ("Black at:")
    const char* control;       // the window control that holds it
    const char* valueLabel;    // the label showing a bar's value (nullptr for boxes)
    SettingKind kind;
    int min, max;              // range (0..1 for a flag, 0..2 for a channel)
    int start;                 // start value
    int smallStep, largeStep;  // of a scroll bar (arrow, page); 0 for boxes and channels
    SettingId staysBelow;      // the value must stay below this setting's value
    SettingId staysAbove;      // the value must stay above this setting's value
    SettingId excludes;        // a flag that is turned off when this one is turned on
    SettingChain chain;
    const char* help;          // what the setting changes, in plain words (the tooltip)
    int (*get)(const Settings&);
    void (*set)(Settings&, int);
};

// The six settings of one channel's curve; the channel's values follow the macro's name list.
#define UPTAKE_CURVE_SETTINGS(Colour, member, group, blackCtl, blackLbl, fullCtl, fullLbl, expCtl, sqCtl, thrCtl,    \
                              invCtl, black0, exp0, sq0, thr0, inv0, full0, chain, countsText)                       \
    SettingInfo{SettingId::Colour##Black, #Colour "Black", "Low CO", group, "Black at:", blackCtl, blackLbl,            \
                SettingKind::Whole, 0, 254, black0, 1, 10, SettingId::Colour##Full, SettingId::None, SettingId::None,  \
                chain,                                                                                                 \
                "Raw values up to this one show black in the display; above it the curve rises." countsText,          \
                [](const Settings& s) { return s.member.black; }, [](Settings& s, int v) { s.member.black = v; }},     \
        SettingInfo{SettingId::Colour##Full, #Colour "Full", "High CO", group, "Full at:", fullCtl, fullLbl,          \
                    SettingKind::Whole, 1, 255, full0, 1, 10, SettingId::None, SettingId::Colour##Black,              \
                    SettingId::None, chain, "Raw values from this one on show at full brightness in the display.",    \
                    [](const Settings& s) { return s.member.full; }, [](Settings& s, int v) { s.member.full = v; }},   \
        SettingInfo{SettingId::Colour##Exp, #Colour "Exp", "Expand", group, "Exp.", expCtl, nullptr,                  \
                    SettingKind::Flag, 0, 1, exp0, 0, 0, SettingId::None, SettingId::None, SettingId::None, chain,    \
                    "Stretches the range between Black and Full over the whole brightness scale.",                    \
                    [](const Settings& s) { return int(s.member.exp); },                                              \
                    [](Settings& s, int v) { s.member.exp = v != 0; }},                                               \
        SettingInfo{SettingId::Colour##Sq, #Colour "Sq", "Squared", group, "Sq.", sqCtl, nullptr, SettingKind::Flag,  \
                    0, 1, sq0, 0, 0, SettingId::None, SettingId::None, SettingId::Colour##Thr, chain,                 \
                    "Bends the curve by the square: dim pixels darker, bright ones kept (not with Thr.).",            \
                    [](const Settings& s) { return int(s.member.sq); },                                               \
                    [](Settings& s, int v) { s.member.sq = v != 0; }},                                                \
        SettingInfo{SettingId::Colour##Thr, #Colour "Thr", "Third", group, "Thr.", thrCtl, nullptr,                   \
                    SettingKind::Flag, 0, 1, thr0, 0, 0, SettingId::None, SettingId::None, SettingId::Colour##Sq,     \
                    chain, "Bends the curve by the third power: dim pixels brighter (not with Sq.).",                 \
                    [](const Settings& s) { return int(s.member.thr); },                                              \
                    [](Settings& s, int v) { s.member.thr = v != 0; }},                                               \
        SettingInfo{SettingId::Colour##Inv, #Colour "Inv", "Inverted", group, "Inv.", invCtl, nullptr,                \
                    SettingKind::Flag, 0, 1, inv0, 0, 0, SettingId::None, SettingId::None, SettingId::None, chain,    \
                    "Mirrors the curve's bend.",                                                                       \
                    [](const Settings& s) { return int(s.member.inv); },                                              \
                    [](Settings& s, int v) { s.member.inv = v != 0; }}

// clang-format off
inline constexpr std::array<SettingInfo, kSettingCount> kSettings = {{
    UPTAKE_CURVE_SETTINGS(Red, red, "Contrast/brightness (red)", "ScrollBar3", "Label3", "ScrollBar4", "Label5",
                          "CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5", 10, 0, 0, 1, 1, 255, SettingChain::Red,
                          " Red pixels, red intensities and the per-cell red figures count only pixels above it."),
    UPTAKE_CURVE_SETTINGS(Green, green, "Contrast/brightness (green)", "ScrollBar1", "Label7", "ScrollBar2", "Label12",
                          "CheckBox1", "CheckBox6", "CheckBox7", "CheckBox8", 4, 1, 0, 1, 1, 255, SettingChain::Green,
                          " Green pixels and the neurite area count only pixels above it."),
    UPTAKE_CURVE_SETTINGS(Blue, blue, "Contrast/brightness (blue)", "ScrollBar5", "Label18", "ScrollBar6", "Label20",
                          "CheckBox9", "CheckBox10", "CheckBox11", "CheckBox12", 20, 1, 0, 0, 0, 73, SettingChain::Blue,
                          " Only pixels above it can belong to a nucleus."),
    {SettingId::NucMin, "NucMin", "Min Size", "Nuclear settings", "Min Size:", "ScrollBar7", "Label26",
     SettingKind::Whole, 0, 8190, 90, 1, 10, SettingId::NucDiscrim, SettingId::None, SettingId::None, SettingChain::Blue,
     "Areas of the blue display smaller than this many pixels are excluded (yellow); they count nowhere.",
     [](const Settings& s) { return s.nucMin; }, [](Settings& s, int v) { s.nucMin = v; }},
    {SettingId::NucMax, "NucMax", "Max Size", "Nuclear settings", "Max Size:", "ScrollBar8", "Label28",
     SettingKind::Whole, 2, 8192, 8192, 1, 10, SettingId::None, SettingId::NucDiscrim, SettingId::None, SettingChain::Blue,
     "Areas larger than this many pixels are excluded (yellow): clumps and debris.",
     [](const Settings& s) { return s.nucMax; }, [](Settings& s, int v) { s.nucMax = v; }},
    {SettingId::NucExtra, "NucExtra", "Ring", "Nuclear settings", "Extra free area:", "ScrollBar9", "Label30",
     SettingKind::Whole, 0, 20, 5, 1, 10, SettingId::None, SettingId::None, SettingId::None, SettingChain::Blue,
     "Width in pixels of the ring blanked round each nucleus: a wider ring leaves less neurite area.",
     [](const Settings& s) { return s.nucExtra; }, [](Settings& s, int v) { s.nucExtra = v; }},
    {SettingId::NucDiscrim, "NucDiscrim", "Discrim. Size", "Nuclear settings", "Discrim. Size:", "ScrollBar10", "Label34",
     SettingKind::Whole, 1, 8191, 420, 1, 10, SettingId::NucMax, SettingId::NucMin, SettingId::None, SettingChain::Blue,
     "Areas from Min Size up to this size are small, non-viable areas (lime); from it up to Max Size viable nuclei (red).",
     [](const Settings& s) { return s.nucDiscrim; }, [](Settings& s, int v) { s.nucDiscrim = v; }},
    {SettingId::LookForNuclei, "LookForNuclei", "Look for nuclei", "Nuclear settings", "Look for nuclei", "CheckBox13",
     nullptr, SettingKind::Flag, 0, 1, 0, 0, 0, SettingId::None, SettingId::None, SettingId::None, SettingChain::Blue,
     "Classifies the nuclei and computes the ten figures; without it no figure changes.",
     [](const Settings& s) { return int(s.lookForNuclei); }, [](Settings& s, int v) { s.lookForNuclei = v != 0; }},
    {SettingId::SmallAreas, "SmallAreas", "Small areas", "Nuclear settings", "Small areas", "CheckBox14", nullptr,
     SettingKind::Flag, 0, 1, 1, 0, 0, SettingId::None, SettingId::None, SettingId::None, SettingChain::Blue,
     "Blanks the small areas and their rings from the neurite area too.",
     [](const Settings& s) { return int(s.smallAreas); }, [](Settings& s, int v) { s.smallAreas = v != 0; }},
    {SettingId::BlackenInRed, "BlackenInRed", "Blacken in Red", "Nuclear settings", "Blacken in Red", "CheckBox15",
     nullptr, SettingKind::Flag, 0, 1, 0, 0, 0, SettingId::None, SettingId::None, SettingId::None, SettingChain::BlankRed,
     "Blanks the same rings in the red display, so red pixels and intensities leave the nuclei out.",
     [](const Settings& s) { return int(s.blackenInRed); }, [](Settings& s, int v) { s.blackenInRed = v != 0; }},
    {SettingId::SugarChannel, "SugarChannel", "Sugar channel", "Channel assignment", "Sugar - in red", "RadioGroup1",
     nullptr, SettingKind::Channel, 0, 2, 0, 0, 0, SettingId::None, SettingId::None, SettingId::None, SettingChain::Reload,
     "The channel of the picture file that holds the sugar signal (shown in red).",
     [](const Settings& s) { return int(s.sugarChannel); },
     [](Settings& s, int v) { s.sugarChannel = static_cast<FileChannel>(v); }},
    {SettingId::CalceinChannel, "CalceinChannel", "Calcein channel", "Channel assignment", "Calcein - in green",
     "RadioGroup2", nullptr, SettingKind::Channel, 0, 2, 1, 0, 0, SettingId::None, SettingId::None, SettingId::None,
     SettingChain::Reload, "The channel of the picture file that holds the calcein (shown in green).",
     [](const Settings& s) { return int(s.calceinChannel); },
     [](Settings& s, int v) { s.calceinChannel = static_cast<FileChannel>(v); }},
    {SettingId::NucleiChannel, "NucleiChannel", "Nuclei channel", "Channel assignment", "Nuclei - in blue",
     "RadioGroup3", nullptr, SettingKind::Channel, 0, 2, 2, 0, 0, SettingId::None, SettingId::None, SettingId::None,
     SettingChain::Reload, "The channel of the picture file that holds the stained nuclei (shown in blue).",
     [](const Settings& s) { return int(s.nucleiChannel); },
     [](Settings& s, int v) { s.nucleiChannel = static_cast<FileChannel>(v); }},
}};
// clang-format on
#undef UPTAKE_CURVE_SETTINGS

constexpr const SettingInfo& settingInfo(SettingId id) { return kSettings[static_cast<std::size_t>(id)]; }

// The entry named json in settings files, or nullptr.
const SettingInfo* findSetting(std::string_view json);

// "R", "G" or "B" for a channel's value 0, 1, 2.
const char* channelLetter(int value);

// Why s is not a combination the window can reach (a value out of range, Black not below
// Full, Sq. with Thr., Min < Discrim < Max broken), or nothing when it is.
std::optional<std::string> settingsProblem(const Settings& s);

} // namespace uptake
