#pragma once
// Every setting of the settings column as plain values, so the core can run the same
// chains for the window and for the batch command.

namespace uptake {

enum class Channel { Blue = 0, Green = 1, Red = 2 }; // byte offset within a pixel

// Which file channel a stain comes from: item 0 "R", 1 "G", 2 "B".
enum class FileChannel { R = 0, G = 1, B = 2 };

struct CurveSettings {
    int black = 0; // "Black at:" 0..254
    int full = 255; // "Full at:" 1..255
    bool exp = false; // "Exp."
    bool sq = false;  // "Sq."
    bool thr = false; // "Thr."
    bool inv = false; // "Inv."
    friend bool operator==(const CurveSettings&, const CurveSettings&) = default;
};

struct Settings {
    CurveSettings red{10, 255, false, false, true, true};
    CurveSettings green{4, 255, true, false, true, true};
    CurveSettings blue{20, 73, true, false, false, false};
    int nucMin = 90;       // "Min Size:" 0..8190
    int nucDiscrim = 420;  // "Discrim. Size:" 1..8191
    int nucMax = 8192;     // "Max Size:" 2..8192
    int nucExtra = 5;      // "Extra free area:" 0..20
    bool lookForNuclei = false;
    bool smallAreas = true;
    bool blackenInRed = false;
    FileChannel sugarChannel = FileChannel::R;
    FileChannel calceinChannel = FileChannel::G;
    FileChannel nucleiChannel = FileChannel::B;
    friend bool operator==(const Settings&, const Settings&) = default;
};

} // namespace uptake
