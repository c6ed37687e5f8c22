// The fast PNG path against the general decoder: the same working-size pixels for every
// file it takes, and every odd file left to the general decoder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <random>

#include "pipeline/picture.h"
#include "pipeline/png_fast.h"

using namespace uptake;

namespace {

QByteArray chunk(const char* type, const QByteArray& body) {
    QByteArray c;
    for (int s = 24; s >= 0; s -= 8)
        c.append(char(uint32_t(body.size()) >> s));
    QByteArray typed = QByteArray(type, 4) + body;
    c.append(typed);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), typed.size());
    for (int s = 24; s >= 0; s -= 8)
        c.append(char(crc >> s));
    return c;
}

QByteArray be32(uint32_t v) {
    QByteArray b;
    for (int s = 24; s >= 0; s -= 8)
        b.append(char(v >> s));
    return b;
}

int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// How the image data of a made PNG departs from a sound zlib stream of its rows.
struct DataFault {
    int level = 6;       // zlib's compression level (0: stored blocks)
    int extraBytes = 0;  // rows' bytes added (a zero byte) or left out (the last ones) before compression
    std::function<void(QByteArray&)> edit; // applied to the finished zlib stream
};

// A PNG of random samples whose rows use the filter types 0..4 in turn.
QByteArray makePng(int w, int h, int colour, uint32_t seed, const QByteArray& extraChunks = {},
                   const DataFault& fault = {}) {
    const int channels = colour == 0 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : 4;
    std::mt19937 gen(seed);
    const int stride = w * channels;
    std::vector<uint8_t> prev(stride, 0), filtered;
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> row(stride);
        for (auto& v : row)
            v = static_cast<uint8_t>(gen() % 4 == 0 ? gen() : (y * 7 + gen() % 5)); // some smoothness
        const int type = y % 5;
        filtered.push_back(static_cast<uint8_t>(type));
        for (int i = 0; i < stride; ++i) {
            const int a = i >= channels ? row[i - channels] : 0, b = prev[i], c = i >= channels ? prev[i - channels] : 0;
            const int pred = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : paeth(a, b, c);
            filtered.push_back(static_cast<uint8_t>(row[i] - pred));
        }
        prev = row;
    }
    filtered.resize(static_cast<std::size_t>(static_cast<int>(filtered.size()) + fault.extraBytes));
    uLongf size = compressBound(filtered.size());
    QByteArray z(static_cast<int>(size), 0);
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, filtered.data(), filtered.size(), fault.level);
    z.resize(static_cast<int>(size));
    if (fault.edit)
        fault.edit(z);
    QByteArray ihdr = be32(w) + be32(h);
    ihdr.append(char(8)).append(char(colour)).append(char(0)).append(char(0)).append(char(0));
    const int half = z.size() / 2; // the data split over two IDAT chunks
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + extraChunks + chunk("IDAT", z.left(half)) +
           chunk("IDAT", z.mid(half)) + chunk("IEND", {});
}

std::span<const uint8_t> span(const QByteArray& b) {
    return {reinterpret_cast<const uint8_t*>(b.constData()), static_cast<std::size_t>(b.size())};
}

// Both paths on the same bytes: the same result, or the same refusal.
void expectSameAsGeneral(const QByteArray& bytes, const std::string& what) {
    std::string fastError, generalError;
    BmpBuffer fast, general;
    try {
        fast = loadPictureFromBytes(span(bytes), what, true);
    } catch (const PictureError& e) {
        fastError = e.what();
    }
    try {
        general = loadPictureFromBytes(span(bytes), what, false);
    } catch (const PictureError& e) {
        generalError = e.what();
    }
    EXPECT_EQ(fastError, generalError) << what;
    EXPECT_TRUE(fast == general) << what << ": the fast path gives other pixels";
}

struct FormCase {
    int w, h, colour;
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.w << "x" << c.h << " colour type " << c.colour; }

class PngForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(PngForms, FastPathTakesThemAndMatchesTheGeneralDecoder) {
    const FormCase c = GetParam();
    const QByteArray png = makePng(c.w, c.h, c.colour, 7u + c.w + c.colour);
    SimplePng decoded;
    ASSERT_TRUE(decodeSimplePng(span(png), kMaxPicturePixels, decoded));
    expectSameAsGeneral(png, "generated.png");
}

INSTANTIATE_TEST_SUITE_P(Forms, PngForms,
                         ::testing::Values(FormCase{512, 512, 2}, FormCase{512, 512, 6}, FormCase{512, 512, 0},
                                           FormCase{512, 512, 4}, FormCase{333, 97, 2}, FormCase{700, 517, 6},
                                           FormCase{1, 1, 0}, FormCase{1025, 3, 4}, FormCase{5, 900, 2}));

TEST(PngFast, LeavesOddFilesToTheGeneralDecoder) {
    const QByteArray good = makePng(40, 30, 2, 3);
    QByteArray badCrc = good;
    badCrc[40] = char(badCrc[40] ^ 1); // inside the IHDR or the first IDAT
    QByteArray truncated = good.left(good.size() - 30);
    const QByteArray withTrns = makePng(40, 30, 2, 3, chunk("tRNS", QByteArray(6, 0)));
    const QByteArray withText = makePng(40, 30, 6, 3, chunk("tEXt", "Comment\0hello"));
    const QByteArray badName = makePng(40, 30, 2, 3, chunk("a1cd", "x"));
    const QByteArray unknownCritical = makePng(40, 30, 2, 3, chunk("ABCD", "x"));
    SimplePng out;
    EXPECT_TRUE(decodeSimplePng(span(withText), kMaxPicturePixels, out));
    for (const auto& [bytes, what] : std::vector<std::pair<QByteArray, std::string>>{
             {badCrc, "checksum"}, {truncated, "truncated"}, {withTrns, "tRNS"}, {badName, "chunk name"},
             {unknownCritical, "unknown critical chunk"}}) {
        EXPECT_FALSE(decodeSimplePng(span(bytes), kMaxPicturePixels, out)) << what;
        expectSameAsGeneral(bytes, what);
    }
    EXPECT_FALSE(decodeSimplePng(span(good), 40 * 30 - 1, out)) << "more pixels than allowed";
}

// The image data's zlib stream: the fast path takes only a sound stream of exactly the
// announced rows, and whatever it takes or leaves, the picture is the general decoder's.
TEST(PngFast, TakesOnlyASoundStreamOfExactlyTheRows) {
    // The two header bytes with their check bits made right again.
    const auto header = [](int cmf, int flags) {
        return [cmf, flags](QByteArray& z) {
            int flg = flags & 0xE0;
            flg |= 31 - (cmf * 256 + flg) % 31;
            z[0] = char(cmf);
            z[1] = char(flg);
        };
    };
    struct Case {
        const char* what;
        DataFault fault;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"sound", {}, true},
        {"stored blocks", {0, 0, {}}, true},
        {"a row byte more", {6, 1, {}}, false},
        {"a row byte fewer", {6, -1, {}}, false},
        {"Adler-32 wrong", {6, 0, [](QByteArray& z) { z[z.size() - 1] = char(z[z.size() - 1] ^ 1); }}, false},
        {"Adler-32 cut short", {6, 0, [](QByteArray& z) { z.chop(1); }}, false},
        {"Adler-32 missing", {6, 0, [](QByteArray& z) { z.chop(4); }}, false},
        {"header check bits wrong", {6, 0, [](QByteArray& z) { z[1] = char(z[1] ^ 1); }}, false},
        {"preset dictionary", {6, 0, header(0x78, 0x20)}, false},
        {"window over 32 KB", {6, 0, header(0x88, 0)}, false},
        {"method other than deflate", {6, 0, header(0x77, 0)}, false},
        {"bytes after the stream", {6, 0, [](QByteArray& z) { z.append("\0\0", 2); }}, true},
        {"deflate data cut short", {6, 0, [](QByteArray& z) { z.remove(z.size() / 2, 4); }}, false},
    };
    for (const Case& c : cases) {
        const QByteArray png = makePng(61, 23, 2, 17, {}, c.fault);
        SimplePng out;
        EXPECT_EQ(decodeSimplePng(span(png), kMaxPicturePixels, out), c.taken) << c.what;
        expectSameAsGeneral(png, c.what);
    }
}

// Every real picture and every collected odd file: the same with and without the fast path.
TEST(PngFast, RealAndCollectedFilesGiveTheSamePictures) {
    int taken = 0, files = 0;
    for (const char* root : {UPTAKE_FIXTURES, UPTAKE_SOURCE_DIR "/tests/fixtures/fuzz", UPTAKE_SOURCE_DIR "/fuzz/corpus"}) {
        QDirIterator it(QString::fromUtf8(root), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(".md"))
                continue;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            SimplePng out;
            taken += decodeSimplePng(span(bytes), kMaxPicturePixels, out);
            ++files;
            expectSameAsGeneral(bytes, path.toStdString());
        }
    }
    EXPECT_GT(files, 20);
    EXPECT_GE(taken, 10); // the fixtures are ordinary 8-bit PNG files
}

// The row unfilter against the rule of the format, byte by byte, on random rows: every
// filter type, every pixel size, rows of one pixel up to rows longer than a vector.
struct UnfilterCase {
    int bpp, pixels;
};
void PrintTo(const UnfilterCase& c, std::ostream* os) { *os << c.bpp << " bytes a pixel, " << c.pixels << " pixels"; }

class Unfilter : public ::testing::TestWithParam<UnfilterCase> {};

TEST_P(Unfilter, EqualsTheRuleOfTheFormat) {
    const UnfilterCase c = GetParam();
    const std::size_t n = static_cast<std::size_t>(c.bpp) * c.pixels;
    std::mt19937 gen(1000u + 10u * c.bpp + c.pixels);
    for (int round = 0; round < 20; ++round) {
        for (int type = 0; type <= 4; ++type) {
            std::vector<uint8_t> prev(n), row(n);
            for (auto& v : prev)
                v = static_cast<uint8_t>(gen());
            // Runs of equal values as well as noise, so that Paeth's ties are met.
            for (auto& v : row)
                v = static_cast<uint8_t>(round % 2 ? gen() : gen() % 3);
            if (round == 0)
                std::fill(prev.begin(), prev.end(), 0); // the first row of a picture
            std::vector<uint8_t> expected = row;
            for (std::size_t i = 0; i < n; ++i) {
                const int a = i >= std::size_t(c.bpp) ? expected[i - c.bpp] : 0, b = prev[i];
                const int cc = i >= std::size_t(c.bpp) ? prev[i - c.bpp] : 0;
                const int pred = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : paeth(a, b, cc);
                expected[i] = static_cast<uint8_t>(expected[i] + pred);
            }
            const std::vector<uint8_t> prevBefore = prev;
            ASSERT_TRUE(unfilterPngRow(type, row.data(), prev.data(), n, c.bpp));
            ASSERT_EQ(row, expected) << "filter type " << type << ", round " << round;
            ASSERT_EQ(prev, prevBefore) << "the row above was changed";
        }
    }
    std::vector<uint8_t> row(n), prev(n);
    EXPECT_FALSE(unfilterPngRow(5, row.data(), prev.data(), n, c.bpp));
}

INSTANTIATE_TEST_SUITE_P(Rows, Unfilter,
                         ::testing::Values(UnfilterCase{1, 1}, UnfilterCase{1, 37}, UnfilterCase{2, 1}, UnfilterCase{2, 33},
                                           UnfilterCase{3, 1}, UnfilterCase{3, 2}, UnfilterCase{3, 101},
                                           UnfilterCase{4, 1}, UnfilterCase{4, 3}, UnfilterCase{4, 67}));

// Whole pictures of rows, every filter type after every other: the same as the rule of
// the format row by row, with the rows taken two at a time where both use the pixel to
// the left. Odd and even heights, so that a pair and a lone last row both occur.
TEST_P(Unfilter, RowsEqualTheRuleRowByRow) {
    const UnfilterCase c = GetParam();
    const std::size_t n = static_cast<std::size_t>(c.bpp) * c.pixels, step = n + 1;
    std::mt19937 gen(2000u + 10u * c.bpp + c.pixels);
    for (const int height : {1, 2, 51, 52}) {
        // Rows 2p and 2p + 1 of the first 50 have types p / 5 and p % 5: every ordered
        // pair of types, and pairs that start on odd rows after a lone row.
        std::vector<uint8_t> rows(step * height);
        for (int y = 0; y < height; ++y) {
            rows[y * step] = static_cast<uint8_t>(y < 50 ? (y % 2 ? (y / 2) % 5 : (y / 2) / 5) : gen() % 5);
            for (std::size_t i = 1; i < step; ++i)
                rows[y * step + i] = static_cast<uint8_t>(y % 3 ? gen() : gen() % 3);
        }
        std::vector<uint8_t> expected = rows;
        std::vector<uint8_t> zeros(n, 0);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = expected.data() + y * step + 1;
            const uint8_t* prev = y == 0 ? zeros.data() : row - step;
            const int type = row[-1];
            for (std::size_t i = 0; i < n; ++i) {
                const int a = i >= std::size_t(c.bpp) ? row[i - c.bpp] : 0, b = prev[i];
                const int cc = i >= std::size_t(c.bpp) ? prev[i - c.bpp] : 0;
                const int pred = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : paeth(a, b, cc);
                row[i] = static_cast<uint8_t>(row[i] + pred);
            }
        }
        ASSERT_TRUE(unfilterPngRows(rows.data(), step, height, zeros.data(), n, c.bpp));
        ASSERT_EQ(rows, expected) << height << " rows";
    }
    std::vector<uint8_t> rows(2 * step, 1);
    rows[step] = 5;
    std::vector<uint8_t> zeros(n, 0);
    EXPECT_FALSE(unfilterPngRows(rows.data(), step, 2, zeros.data(), n, c.bpp)) << "an unknown second filter type";
}

// One loader through pictures of every form and size, with refused and odd files between
// them: each picture as a fresh load through the general decoder gives it, so nothing of
// one picture reaches the next.
TEST(PngFast, ReusedLoaderGivesEachPictureAsTheGeneralDecoder) {
    QTemporaryDir dir;
    const auto write = [&](const QByteArray& bytes, const QString& name) {
        const QString path = dir.path() + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path.toStdString();
    };
    const std::vector<std::string> files = {
        write(makePng(700, 517, 2, 1), "rgb.png"),
        write(makePng(512, 512, 6, 2), "rgba.png"),
        write(makePng(33, 20, 0, 3), "grey.png"),
        write(makePng(40, 30, 2, 3).left(200), "truncated.png"),
        write(makePng(512, 512, 4, 4), "grey-alpha.png"),
        write(makePng(40, 30, 2, 5, chunk("tRNS", QByteArray(6, 0))), "trns.png"),
        UPTAKE_FIXTURES "/setC/cells_frame1.png",
        UPTAKE_FIXTURES "/setC/No1.bmp",
        write(makePng(510, 510, 2, 6), "rgb-again.png"),
        dir.path().toStdString() + "/missing.png",
        UPTAKE_FIXTURES "/setA/plate1_A14_site1.png",
    };
    PictureLoader loader;
    BmpBuffer reused;
    for (const std::string& path : files) {
        std::string reusedError, generalError;
        BmpBuffer general;
        try {
            loader.load(path, reused);
        } catch (const PictureError& e) {
            reusedError = e.what();
        }
        try {
            general = loadPicture(path, false);
        } catch (const PictureError& e) {
            generalError = e.what();
        }
        ASSERT_EQ(reusedError, generalError) << path;
        if (generalError.empty()) {
            EXPECT_TRUE(reused == general) << path << ": the reused loader gives other pixels";
        }
    }
}

// A decoder that gave its memory back decodes the next picture as a fresh one does.
TEST(PngFast, DecoderDecodesAgainAfterGivingItsMemoryBack) {
    const QByteArray first = makePng(300, 200, 6, 21), second = makePng(120, 90, 2, 22);
    PngDecoder reused;
    ASSERT_TRUE(reused.decode(span(first), kMaxPicturePixels));
    reused.release(0);
    ASSERT_TRUE(reused.decode(span(second), kMaxPicturePixels));
    SimplePng fresh;
    ASSERT_TRUE(decodeSimplePng(span(second), kMaxPicturePixels, fresh));
    ASSERT_EQ(reused.width(), 120);
    ASSERT_EQ(reused.height(), 90);
    for (int y = 0; y < 90; ++y)
        ASSERT_TRUE(std::equal(reused.row(y), reused.row(y) + 120 * 3, fresh.pixels.begin() + y * 120 * 3)) << "row " << y;
}

} // namespace
