#pragma once
// A small picture of colour values ($00BBGGRR, red in the lowest byte), top row first:
// what the curve images show.
#include <cstdint>
#include <vector>

namespace uptake {

using Color = uint32_t; // $00BBGGRR

inline constexpr Color clBlack = 0x000000;
inline constexpr Color clWhite = 0xFFFFFF;
inline constexpr Color clRed = 0x0000FF;
inline constexpr Color clLime = 0x00FF00;
inline constexpr Color clBlue = 0xFF0000;
inline constexpr Color clYellow = 0x00FFFF;
inline constexpr Color clSilver = 0xC0C0C0;
inline constexpr Color clSkyBlue = 0xF0CAA6;
// The system colours are ours to fix; these are the classic desktop values.
inline constexpr Color clBtnFace = 0xF0F0F0;
inline constexpr Color clBtnShadow = 0xA0A0A0;
inline constexpr Color clWindowText = 0x000000;

inline constexpr int colorRed(Color c) { return static_cast<int>(c & 0xFF); }
inline constexpr int colorGreen(Color c) { return static_cast<int>((c >> 8) & 0xFF); }
inline constexpr int colorBlue(Color c) { return static_cast<int>((c >> 16) & 0xFF); }

struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<Color> pixels; // width * height, row-major, top row first

    Canvas() = default;
    Canvas(int w, int h, Color fill = clWhite)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}
    bool empty() const { return pixels.empty(); }
    Color at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    Color& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    friend bool operator==(const Canvas&, const Canvas&) = default;
};

} // namespace uptake
