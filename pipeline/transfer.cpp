#include "pipeline/transfer.h"

#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "pipeline/errors.h"

namespace uptake {
namespace {

// The stretch of "Exp." relies on a 64-bit mantissa: (tt[k] - tt[b]) * s + 0.5 is then
// exact, so the only rounding in it is that of s to a double. On x86-64 with GCC or
// Clang, long double is the x87 extended format.
static_assert(std::numeric_limits<long double>::digits == 64,
              "transfer curves need long double with a 64-bit mantissa (x87 extended)");

void checkPoints(int black, int full) {
    if (black < 0 || black > 254 || full < 1 || full > 255 || black >= full)
        throw std::invalid_argument("transfer curve needs 0 <= black <= 254, 1 <= full <= 255 and black < full; got black " +
                                    std::to_string(black) + ", full " + std::to_string(full));
}

// Trunc(x + 0.5) for the non-negative quotients of the table.
int roundHalfUp(long double x) {
    return static_cast<int>(x + 0.5L);
}

// Pen of the curve image: the current point and colour of a canvas, drawing one-pixel
// solid lines the way the desktop's LineTo does (see lineTo).
class Pen {
public:
    explicit Pen(Canvas& c) : m_canvas(c) {}

    void setColor(Color c) { m_color = c; }
    void moveTo(int x, int y) {
        m_x = x;
        m_y = y;
    }

    // Paints from the current point up to, but not including, (x, y), then makes (x, y)
    // current. The desktop's rule for one-pixel lines between whole-number points: one
    // pixel per step along the major axis (x when |dx| > |dy|, else y), the pixel whose
    // centre lies nearest the true line; where the line passes exactly half-way between
    // two pixels, the upper one for x-major lines and the left one for y-major lines.
    // So (10,10) to (11,6) paints (10,10), (10,9), (10,8), (11,7), and (10,10) to (9,6)
    // paints (10,10), (10,9), (9,8), (9,7): at y = 8 the line lies half-way both times.
    //
    // Bresenham's walk meets such a tie as error 0 and, unbiased, keeps the minor
    // coordinate; a bias of 1 makes it step instead, which is what the rule asks for
    // exactly when the minor step goes up (x-major) or left (y-major). The curve image
    // itself only draws rightwards or straight across, but the pen follows the rule in
    // every direction. A zero-length line paints nothing.
    void lineTo(int x, int y) {
        const int dx = x - m_x;
        const int dy = y - m_y;
        const int ax = std::abs(dx);
        const int ay = std::abs(dy);
        const int sx = dx < 0 ? -1 : 1;
        const int sy = dy < 0 ? -1 : 1;
        const bool xMajor = ax > ay;
        // Ties move the minor coordinate towards the top (x-major) or the left (y-major).
        const int bias = xMajor ? (dy < 0 ? 1 : 0) : (dx < 0 ? 1 : 0);
        int px = m_x;
        int py = m_y;
        if (xMajor) {
            int err = 2 * ay - ax;
            for (int i = 0; i < ax; ++i) {
                plot(px, py);
                if (err + bias > 0) {
                    py += sy;
                    err += 2 * ay - 2 * ax;
                } else {
                    err += 2 * ay;
                }
                px += sx;
            }
        } else {
            int err = 2 * ax - ay;
            for (int i = 0; i < ay; ++i) {
                plot(px, py);
                if (err + bias > 0) {
                    px += sx;
                    err += 2 * ax - 2 * ay;
                } else {
                    err += 2 * ax;
                }
                py += sy;
            }
        }
        m_x = x;
        m_y = y;
    }

private:
    void plot(int x, int y) {
        if (x >= 0 && y >= 0 && x < m_canvas.width && y < m_canvas.height)
            m_canvas.at(x, y) = m_color;
    }

    Canvas& m_canvas;
    Color m_color = clBlack;
    int m_x = 0;
    int m_y = 0;
};

} // namespace

TransferTable transferTable(const CurveSettings& c) {
    checkPoints(c.black, c.full);
    const int b = c.black;
    const int f = c.full;

    TransferTable tt{};
    for (int i = 0; i <= 255; ++i)
        tt[i] = i;
    if (c.sq)
        for (int i = 0; i <= 255; ++i)
            tt[i] = roundHalfUp(static_cast<long double>(i * i) / 255.0L);
    if (c.thr)
        for (int i = 0; i <= 255; ++i)
            tt[i] = roundHalfUp(static_cast<long double>(i * i * i) / 65535.0L);

    if (c.inv) {
        // The curve mirrored in the diagonal. Of several inputs with one output the
        // largest wins; outputs that no input reaches take the entry below them.
        constexpr int kUnset = -5;
        std::array<int, 257> work;
        work.fill(kUnset);
        for (int j = 0; j <= 255; ++j)
            work[tt[j]] = j;
        for (int j = 0; j <= 255; ++j)
            if (work[j] == kUnset)
                work[j] = j == 0 ? 0 : work[j - 1];
        for (int j = 0; j <= 255; ++j)
            tt[j] = work[j];
    }

    // Formed with "Exp." off too, so a flat curve fails either way. 255 / d rounded
    // straight to a double equals 255 / d rounded first to extended and then to a
    // double for every d in 1..255, so the double division matches.
    const int rise = tt[f] - tt[b];
    if (rise == 0)
        throw FloatError(kDivisionByZero);
    const double s = 255.0 / static_cast<double>(rise);

    if (c.exp)
        for (int k = b + 1; k <= f - 1; ++k)
            tt[k] = static_cast<int>(static_cast<long double>(tt[k] - tt[b]) * static_cast<long double>(s) + 0.5L);

    for (int i = 0; i <= b; ++i)
        tt[i] = 0;
    for (int i = f; i <= 255; ++i)
        tt[i] = 255;
    tt[256] = 255;
    return tt;
}

void drawCurve(Canvas& opp, const TransferTable& tt, int black, int full, int width, int height) {
    checkPoints(black, full);
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("curve image size must be positive, got " + std::to_string(width) + " x " +
                                    std::to_string(height));
    for (int i = 0; i <= 256; ++i)
        if (tt[i] < 0 || tt[i] > 255)
            throw std::invalid_argument("transfer table entry " + std::to_string(i) + " is " +
                                        std::to_string(tt[i]) + ", outside 0..255");

    const int W = width;
    const int H = height;
    Canvas canvas(W, H, clWhite);

    // Rectangle(0, 0, W - 1, H - 1) with pen and brush alike: its right and bottom
    // bounds are excluded, so the last column and row keep the bitmap's white.
    for (int y = 0; y < H - 1; ++y)
        for (int x = 0; x < W - 1; ++x)
            canvas.at(x, y) = clBtnShadow;

    Pen pen(canvas);
    pen.setColor(clBlack);
    pen.moveTo(7, H - 7);
    pen.lineTo(black / 2 + 7, H - 7);
    for (int c = black; c <= full; ++c)
        pen.lineTo(c / 2 + 7, H - 6 - tt[c] / 4);
    pen.lineTo(W - 66, 7);

    for (int j = 0; j <= 64; ++j) {
        const Color v = static_cast<Color>(tt[4 * j]);
        pen.setColor(v | v << 8 | v << 16);
        pen.moveTo(142, H - 7 - j);
        pen.lineTo(W - 7, H - 7 - j);
    }
    opp = std::move(canvas);
}

std::string tableJson(const TransferTable& tt) {
    std::string out;
    out.reserve(4 * tt.size() + 2);
    out += '[';
    for (std::size_t i = 0; i < tt.size(); ++i) {
        if (i)
            out += ',';
        out += std::to_string(tt[i]);
    }
    out += ']';
    return out;
}

CurveSettings parseCurveOptions(int black, int full, const std::string& letters) {
    checkPoints(black, full);
    CurveSettings c;
    c.black = black;
    c.full = full;
    if (letters == "-")
        return c;
    if (letters.empty())
        throw std::invalid_argument("curve options are empty; use \"-\" for none or letters from e (Exp.), s (Sq.), t (Thr.), i (Inv.)");
    for (const char ch : letters) {
        switch (ch) {
        case 'e': c.exp = true; break;
        case 's': c.sq = true; break;
        case 't': c.thr = true; break;
        case 'i': c.inv = true; break;
        default:
            throw std::invalid_argument("unknown curve option '" + std::string(1, ch) + "' in \"" + letters +
                                        "\"; use \"-\" or letters from e (Exp.), s (Sq.), t (Thr.), i (Inv.)");
        }
    }
    return c;
}

} // namespace uptake
