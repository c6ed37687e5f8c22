// Transfer tables, their JSON form, the batch command's option letters, and the curve
// image drawn from a table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/errors.h"
#include "pipeline/transfer.h"

namespace uptake {
namespace {

std::string optionLetters(const CurveSettings& c) {
    std::string s;
    if (c.exp) s += 'e';
    if (c.sq) s += 's';
    if (c.thr) s += 't';
    if (c.inv) s += 'i';
    return s.empty() ? "-" : s;
}

// ---------------------------------------------------------------------------------------
// Table entries stated for the channel defaults and the option examples.

struct TableCase {
    const char* name;
    CurveSettings settings;
    std::vector<std::pair<int, int>> entries; // index, expected value
};

void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.name << " (b " << c.settings.black << ", f " << c.settings.full << ", " << optionLetters(c.settings)
        << ")";
}

class TableEntries : public testing::TestWithParam<TableCase> {};

TEST_P(TableEntries, MatchStatedValues) {
    const TableCase& c = GetParam();
    const TransferTable tt = transferTable(c.settings);
    for (const auto& [i, v] : c.entries)
        EXPECT_EQ(tt[i], v) << "tt[" << i << "]";
}

// What every table holds: 0 up to the black point, 255 from the full point, entries in
// 0..255, never decreasing, and entry 256 white for the top line of the ramp.
TEST_P(TableEntries, HoldInvariants) {
    const TableCase& c = GetParam();
    const TransferTable tt = transferTable(c.settings);
    for (int i = 0; i <= c.settings.black; ++i)
        EXPECT_EQ(tt[i], 0) << i;
    for (int i = c.settings.full; i <= 256; ++i)
        EXPECT_EQ(tt[i], 255) << i;
    for (int i = 1; i <= 256; ++i)
        EXPECT_LE(tt[i - 1], tt[i]) << i;
}

std::vector<std::pair<int, int>> straight(int from, int to) {
    std::vector<std::pair<int, int>> e;
    for (int i = from; i <= to; ++i)
        e.emplace_back(i, i);
    return e;
}

std::vector<std::pair<int, int>> withStraight(std::vector<std::pair<int, int>> e, int from, int to) {
    for (const auto& p : straight(from, to))
        e.push_back(p);
    return e;
}

const TableCase kTableCases[] = {
    {"RedDefaults", Settings{}.red, {{0, 0}, {10, 0}, {11, 91}, {64, 161}, {128, 203}, {250, 254}, {255, 255}}},
    {"GreenDefaults", Settings{}.green, {{4, 0}, {5, 7}, {64, 128}, {128, 185}, {254, 255}}},
    {"BlueDefaults", Settings{}.blue, {{20, 0}, {21, 5}, {40, 96}, {72, 250}, {73, 255}}},
    {"NoOptionKeepsLineBetweenPoints", {10, 20, false, false, false, false},
     withStraight({{9, 0}, {10, 0}, {20, 255}, {21, 255}}, 11, 19)},
    // 255 / 18 as a double lies below the true value: 42.5, 127.5, 212.5 round down.
    {"ExpRise18RoundsDown", {10, 28, true, false, false, false}, {{13, 42}, {19, 127}, {25, 212}}},
    // 255 / 14 as a double lies above the true value: 127.5 rounds up.
    {"ExpRise14RoundsUp", {10, 24, true, false, false, false}, {{17, 128}}},
    // s = 127.5 exactly.
    {"ExpRise2ExactHalf", {10, 12, true, false, false, false}, {{10, 0}, {11, 128}, {12, 255}}},
    {"ThrAlone", {0, 255, false, false, true, false}, {{31, 0}, {32, 1}, {254, 250}, {255, 255}}},
    {"SqAlone", {0, 255, false, true, false, false}, {{11, 0}, {12, 1}, {128, 64}, {254, 253}}},
    {"ThrInv", {0, 255, false, false, true, true},
     {{1, 46}, {249, 253}, {250, 254}, {251, 254}, {252, 254}, {253, 255}}},
    {"InvAloneIsStraight", {0, 255, false, false, false, true}, straight(0, 255)},
    {"ExpFullJustAboveBlack", {100, 101, true, false, false, false}, {{100, 0}, {101, 255}}},
    {"ExpThrInvFullJustAboveBlack", {200, 201, true, false, true, true}, {{200, 0}, {201, 255}}},
    {"LowestPoints", {0, 1, false, false, false, false}, {{0, 0}, {1, 255}}},
    {"HighestPoints", {254, 255, true, false, false, false}, {{254, 0}, {255, 255}}},
};

INSTANTIATE_TEST_SUITE_P(Transfer, TableEntries, testing::ValuesIn(kTableCases),
                         [](const testing::TestParamInfo<TableCase>& i) { return std::string(i.param.name); });

// "Inv." alone mirrors the straight line onto itself, so the table is the one without it.
TEST(TransferTable, InvAloneEqualsNoInv) {
    for (int b = 0; b <= 254; b += 7)
        for (int f = b + 1; f <= 255; f += 5)
            for (bool exp : {false, true}) {
                const CurveSettings plain{b, f, exp, false, false, false};
                CurveSettings inv = plain;
                inv.inv = true;
                EXPECT_EQ(transferTable(inv), transferTable(plain)) << "b " << b << " f " << f << " exp " << exp;
            }
}

// ---------------------------------------------------------------------------------------
// Flat curves and invalid points.

struct FlatCase {
    CurveSettings settings;
};

void PrintTo(const FlatCase& c, std::ostream* os) {
    *os << "b " << c.settings.black << ", f " << c.settings.full << ", " << optionLetters(c.settings);
}

class FlatCurve : public testing::TestWithParam<FlatCase> {};

TEST_P(FlatCurve, FailsWithDivisionByZero) {
    try {
        transferTable(GetParam().settings);
        FAIL() << "no error";
    } catch (const FloatError& e) {
        EXPECT_STREQ(e.what(), "Floating point division by zero");
    }
}

INSTANTIATE_TEST_SUITE_P(Transfer, FlatCurve,
                         testing::Values(FlatCase{{4, 11, false, true, false, false}},   // "Sq." stays 0 up to 11
                                         FlatCase{{4, 11, true, true, false, false}},    // the same with "Exp."
                                         FlatCase{{0, 31, false, false, true, false}},   // "Thr." stays 0 up to 31
                                         FlatCase{{0, 31, true, false, true, false}},
                                         FlatCase{{250, 252, false, false, true, true}}, // "Inv." flat near the top
                                         FlatCase{{250, 252, true, false, true, true}}));

TEST(TransferTable, RejectsPointsOutOfRangeNamingThem) {
    const std::pair<int, int> bad[] = {{-1, 10}, {0, 256}, {255, 255}, {10, 10}, {20, 10}, {0, 0}};
    for (const auto& [b, f] : bad) {
        try {
            transferTable({b, f, false, false, false, false});
            ADD_FAILURE() << "no error for b " << b << " f " << f;
        } catch (const std::invalid_argument& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find("black " + std::to_string(b)), std::string::npos) << msg;
            EXPECT_NE(msg.find("full " + std::to_string(f)), std::string::npos) << msg;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Every setting against a reference built in whole numbers: the curves as integer
// rounding, the inverse as "largest input whose output does not exceed v", and the
// "Exp." stretch from the exact binary value of the double s. This pins the stretch to
// one rounding only (that of s), whatever the floating-point unit does.

std::optional<TransferTable> referenceTable(const CurveSettings& c) {
    TransferTable tt{};
    for (int i = 0; i <= 255; ++i) {
        const int64_t n = i;
        if (c.thr)
            tt[i] = static_cast<int>((2 * n * n * n + 65535) / 131070); // floor(i^3/65535 + 1/2)
        else if (c.sq)
            tt[i] = static_cast<int>((2 * n * n + 255) / 510);
        else
            tt[i] = i;
    }
    if (c.inv) {
        TransferTable inv{};
        int j = 0;
        for (int v = 0; v <= 255; ++v) {
            while (j < 255 && tt[j + 1] <= v)
                ++j;
            inv[v] = j;
        }
        tt = inv;
    }
    const int b = c.black, f = c.full;
    const int rise = tt[f] - tt[b];
    if (rise == 0)
        return std::nullopt;
    if (c.exp) {
        int e = 0;
        const double mant = std::frexp(255.0 / rise, &e); // s = mant * 2^e, 0.5 <= mant < 1
        const auto m = static_cast<uint64_t>(std::ldexp(mant, 53));
        const int k = 53 - e; // s = m / 2^k, k > 0 for s < 2^53
        for (int i = b + 1; i < f; ++i) {
            const unsigned __int128 d = static_cast<unsigned>(tt[i] - tt[b]);
            // floor(d * m / 2^k + 1/2) = floor((2 d m + 2^k) / 2^(k+1))
            const unsigned __int128 num = 2 * d * m + (static_cast<unsigned __int128>(1) << k);
            tt[i] = static_cast<int>(num >> (k + 1));
        }
    }
    for (int i = 0; i <= b; ++i)
        tt[i] = 0;
    for (int i = f; i <= 256; ++i)
        tt[i] = 255;
    return tt;
}

TEST(TransferTable, MatchesWholeNumberReferenceForEverySetting) {
    int flat = 0;
    for (int options = 0; options < 16; ++options) {
        for (int b = 0; b <= 254; ++b) {
            for (int f = b + 1; f <= 255; ++f) {
                const CurveSettings c{b, f, (options & 1) != 0, (options & 2) != 0, (options & 4) != 0,
                                      (options & 8) != 0};
                const std::optional<TransferTable> want = referenceTable(c);
                if (!want) {
                    ++flat;
                    EXPECT_THROW(transferTable(c), FloatError) << "b " << b << " f " << f << " " << optionLetters(c);
                    continue;
                }
                const TransferTable got = transferTable(c);
                if (got != *want) {
                    ADD_FAILURE() << "b " << b << " f " << f << " " << optionLetters(c);
                    return;
                }
            }
        }
    }
    EXPECT_GT(flat, 0);
}

// ---------------------------------------------------------------------------------------
// JSON form and option letters.

TEST(TableJson, OneLineArrayOf257Entries) {
    const std::string json = tableJson(transferTable(Settings{}.red));
    EXPECT_EQ(json.rfind("[0,0,0,0,0,0,0,0,0,0,0,91,", 0), 0u) << json.substr(0, 40);
    EXPECT_EQ(json.substr(json.size() - 12), "255,255,255]");
    EXPECT_EQ(json.find_first_of(" \n\r\t"), std::string::npos);
    int commas = 0;
    for (char ch : json)
        commas += ch == ',';
    EXPECT_EQ(commas, 256);

    TransferTable line{};
    for (int i = 0; i <= 256; ++i)
        line[i] = i == 256 ? 255 : i;
    std::string want = "[";
    for (int i = 0; i <= 256; ++i)
        want += (i ? "," : "") + std::to_string(line[i]);
    EXPECT_EQ(tableJson(line), want + "]");
}

TEST(ParseCurveOptions, LettersSetOptions) {
    struct Case {
        const char* letters;
        bool exp, sq, thr, inv;
    };
    const Case cases[] = {
        {"-", false, false, false, false}, {"e", true, false, false, false}, {"s", false, true, false, false},
        {"t", false, false, true, false},  {"i", false, false, false, true}, {"eti", true, false, true, true},
        {"ite", true, false, true, true},  {"ee", true, false, false, false},
    };
    for (const Case& c : cases) {
        const CurveSettings got = parseCurveOptions(10, 255, c.letters);
        EXPECT_EQ(got, (CurveSettings{10, 255, c.exp, c.sq, c.thr, c.inv})) << c.letters;
    }
}

TEST(ParseCurveOptions, RejectsOtherLettersNamingThem) {
    for (const char* bad : {"x", "eX", "E", "e-", "", " ", "e t"}) {
        try {
            parseCurveOptions(10, 255, bad);
            ADD_FAILURE() << "no error for \"" << bad << "\"";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("letters from e (Exp.), s (Sq.), t (Thr.), i (Inv.)"), std::string::npos) << e.what();
        }
    }
    try {
        parseCurveOptions(10, 255, "ez");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("'z'"), std::string::npos) << e.what();
    }
    EXPECT_THROW(parseCurveOptions(30, 20, "-"), std::invalid_argument);
    EXPECT_THROW(parseCurveOptions(0, 256, "e"), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------
// The curve image.

constexpr Color kGreyOf(int v) {
    return static_cast<Color>(v) * 0x010101u;
}

TEST(DrawCurve, RedDefaultsAtTellingPlaces) {
    const TransferTable tt = transferTable(Settings{}.red);
    Canvas img;
    drawCurve(img, tt, 10, 255);
    ASSERT_EQ(img.width, 199);
    ASSERT_EQ(img.height, 76);

    // Background of the rectangle, and the white last row and column it leaves.
    EXPECT_EQ(img.at(0, 0), clBtnShadow);
    EXPECT_EQ(img.at(197, 74), clBtnShadow);
    EXPECT_EQ(img.at(3, 40), clBtnShadow);
    for (int x = 0; x < 199; ++x)
        EXPECT_EQ(img.at(x, 75), clWhite) << x;
    for (int y = 0; y < 76; ++y)
        EXPECT_EQ(img.at(198, y), clWhite) << y;

    // Base line on y = 69 from x = 7 to the black point's column 12 (its last pixel is
    // the start of the first curve step), and the first curve point one pixel below.
    EXPECT_EQ(img.at(6, 69), clBtnShadow);
    for (int x = 7; x <= 12; ++x)
        EXPECT_EQ(img.at(x, 69), clBlack) << x;
    EXPECT_EQ(img.at(13, 69), clBtnShadow);
    EXPECT_EQ(img.at(12, 70), clBlack);
    EXPECT_EQ(img.at(11, 70), clBtnShadow);
    // tt[11] = 91 lifts the curve straight up to y = 48 in column 12.
    for (int y = 49; y <= 70; ++y)
        EXPECT_EQ(img.at(12, y), clBlack) << y;

    // Last curve point (255 div 2 + 7, 7) = (134, 7); the closing line goes back to 133.
    EXPECT_EQ(img.at(134, 7), clBlack);
    EXPECT_EQ(img.at(133, 7), clBlack);
    EXPECT_EQ(img.at(135, 7), clBtnShadow);
    EXPECT_EQ(img.at(134, 6), clBtnShadow);
    for (int x = 135; x < 142; ++x)
        for (int y = 0; y < 75; ++y)
            EXPECT_EQ(img.at(x, y), clBtnShadow) << x << "," << y;

    // Ramp: line j on y = 69 - j over x = 142..191 in the grey tt[4 j].
    for (int j = 0; j <= 64; ++j) {
        const int y = 69 - j;
        EXPECT_EQ(img.at(141, y), clBtnShadow) << j;
        EXPECT_EQ(img.at(142, y), kGreyOf(tt[4 * j])) << j;
        EXPECT_EQ(img.at(191, y), kGreyOf(tt[4 * j])) << j;
        EXPECT_EQ(img.at(192, y), clBtnShadow) << j;
    }
    EXPECT_EQ(img.at(150, 69), clBlack);           // tt[0]
    EXPECT_EQ(img.at(150, 69 - 16), 0xA1A1A1u);   // tt[64] = 161
    EXPECT_EQ(img.at(150, 69 - 32), 0xCBCBCBu);   // tt[128] = 203
    EXPECT_EQ(img.at(150, 5), clWhite);            // tt[256]
    EXPECT_EQ(img.at(150, 4), clBtnShadow);
    EXPECT_EQ(img.at(150, 70), clBtnShadow);
}

// With a full point below 252 the curve ends left of column 133, and the closing line,
// its end point excluded, stops at column 132.
TEST(DrawCurve, BlueDefaultsClosingLineStopsBeforeItsEnd) {
    Canvas img;
    drawCurve(img, transferTable(Settings{}.blue), 20, 73);
    EXPECT_EQ(img.at(73 / 2 + 7, 7), clBlack); // last curve point (43, 7)
    for (int x = 43; x <= 132; ++x)
        EXPECT_EQ(img.at(x, 7), clBlack) << x;
    EXPECT_EQ(img.at(133, 7), clBtnShadow);
    EXPECT_EQ(img.at(44, 6), clBtnShadow);
    EXPECT_EQ(img.at(44, 8), clBtnShadow);
    for (int x = 7; x <= 17; ++x) // base line to 20 div 2 + 7 = 17
        EXPECT_EQ(img.at(x, 69), clBlack) << x;
    EXPECT_EQ(img.at(17, 70), clBlack);
}

// Reference drawing from the geometric rule of one-pixel lines: one pixel per step of
// the major axis, the one nearest the true line, half-way ties to the top (x-major) or
// the left (y-major), end point excluded. Written independently of the incremental walk.
class ReferenceCanvas {
public:
    ReferenceCanvas(int w, int h) : img(w, h, clWhite) {}
    Canvas img;
    Color pen = clBlack;
    int cx = 0, cy = 0;

    void moveTo(int x, int y) { cx = x, cy = y; }
    void lineTo(int x, int y) {
        const int dx = x - cx, dy = y - cy;
        const bool xMajor = std::abs(dx) > std::abs(dy);
        const int n = xMajor ? std::abs(dx) : std::abs(dy);
        const int dm = xMajor ? dy : dx; // minor delta over the whole line
        for (int k = 0; k < n; ++k) {
            // minor offset = nearest whole number to dm*k/n, ties to the smaller one:
            // ceil((2 dm k - n) / (2 n))
            const int64_t num = 2 * int64_t(dm) * k - n, den = 2 * int64_t(n);
            const int64_t off = num >= 0 ? (num + den - 1) / den : -((-num) / den);
            const int major = k * (xMajor ? (dx > 0 ? 1 : -1) : (dy > 0 ? 1 : -1));
            const int px = xMajor ? cx + major : cx + static_cast<int>(off);
            const int py = xMajor ? cy + static_cast<int>(off) : cy + major;
            if (px >= 0 && py >= 0 && px < img.width && py < img.height)
                img.at(px, py) = pen;
        }
        cx = x, cy = y;
    }
};

Canvas referenceCurve(const TransferTable& tt, int b, int f, int W, int H) {
    ReferenceCanvas r(W, H);
    for (int y = 0; y <= H - 2; ++y)
        for (int x = 0; x <= W - 2; ++x)
            r.img.at(x, y) = clBtnShadow;
    r.pen = clBlack;
    r.moveTo(7, H - 7);
    r.lineTo(b / 2 + 7, H - 7);
    for (int c = b; c <= f; ++c)
        r.lineTo(c / 2 + 7, H - 6 - tt[c] / 4);
    r.lineTo(W - 66, 7);
    for (int j = 0; j <= 64; ++j) {
        r.pen = kGreyOf(tt[4 * j]);
        r.moveTo(142, H - 7 - j);
        r.lineTo(W - 7, H - 7 - j);
    }
    return r.img;
}

TEST(DrawCurve, EqualsGeometricLineRuleForManySettings) {
    std::mt19937 rng(20240611);
    std::vector<CurveSettings> settings = {Settings{}.red, Settings{}.green, Settings{}.blue};
    while (settings.size() < 400) {
        const int b = std::uniform_int_distribution<int>(0, 254)(rng);
        const int f = std::uniform_int_distribution<int>(b + 1, 255)(rng);
        const int o = std::uniform_int_distribution<int>(0, 15)(rng);
        settings.push_back({b, f, (o & 1) != 0, (o & 2) != 0, (o & 4) != 0, (o & 8) != 0});
    }
    int drawn = 0;
    for (const CurveSettings& c : settings) {
        TransferTable tt;
        try {
            tt = transferTable(c);
        } catch (const FloatError&) {
            continue;
        }
        Canvas img;
        drawCurve(img, tt, c.black, c.full);
        const Canvas want = referenceCurve(tt, c.black, c.full, 199, 76);
        ASSERT_EQ(img, want) << "b " << c.black << " f " << c.full << " " << optionLetters(c);
        ++drawn;
    }
    EXPECT_GT(drawn, 300);
}

// A step of even height over one column passes half-way between two columns at its
// middle row, where the rule lights the left pixel. The curve only ever moves right, so
// these rising and falling steps are the ties it can meet; tables made up for the purpose.
TEST(DrawCurve, HalfWayTiesOnSteepStepsFollowTheLineRule) {
    TransferTable up{}, down{};
    for (int i = 0; i <= 256; ++i) {
        up[i] = std::min(255, (i / 2) * 8); // a step of 2 rows per column
        down[i] = 255 - up[i];
    }
    for (const TransferTable* tt : {&up, &down}) {
        Canvas img;
        drawCurve(img, *tt, 0, 255);
        EXPECT_EQ(img, referenceCurve(*tt, 0, 255, 199, 76));
    }
}

TEST(DrawCurve, AnySizeIsClippedAndCanvasStartsFresh) {
    const TransferTable tt = transferTable(Settings{}.blue);
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {10, 5}, {150, 40}, {300, 120}}) {
        Canvas img(7, 3, clRed); // leftovers of an earlier picture must not show through
        drawCurve(img, tt, 20, 73, w, h);
        EXPECT_EQ(img, referenceCurve(tt, 20, 73, w, h)) << w << " x " << h;
    }
    Canvas img;
    EXPECT_THROW(drawCurve(img, tt, 20, 73, 0, 76), std::invalid_argument);
    EXPECT_THROW(drawCurve(img, tt, 73, 20), std::invalid_argument);
    TransferTable bad = tt;
    bad[100] = 256;
    EXPECT_THROW(drawCurve(img, bad, 20, 73), std::invalid_argument);
    EXPECT_TRUE(img.empty());
}

} // namespace
} // namespace uptake
