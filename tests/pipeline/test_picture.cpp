// Picture files into working-size buffers: sampling, alpha, 16-bit channels, refusals,
// and the separation of the stains.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include "pipeline/picture.h"

using namespace uptake;

namespace {

// Channels are held as ints in buffer byte order, so gtest compares and prints them as numbers
// rather than as chars; the defaulted == lets ASSERT_EQ compare whole pixels.
struct Bgra {
    int b, g, r, a;
    bool operator==(const Bgra&) const = default;
};
// gtest finds this overload by name and uses it in failure messages instead of dumping raw bytes.
void PrintTo(const Bgra& c, std::ostream* os) { *os << "(b" << c.b << " g" << c.g << " r" << c.r << " a" << c.a << ")"; }

// Pixel (x, y), y from the top, of a working-size buffer.
Bgra pixel(const BmpBuffer& b, int x, int y) {
    // Buffer rows run bottom-up, so row y from the top is buffer row 511 - y: y 0 gives row 511.
    // This only holds for 512-high buffers.
    const int64_t p = b.pixelPosition(x, 511 - y);
    return {b.at(p), b.at(p + 1), b.at(p + 2), b.at(p + 3)};
}

// A colour that tells every column and row of a picture up to 4096 x 4096 apart.
QRgb coded(int x, int y) { return qRgb(x & 0xFF, y & 0xFF, ((x >> 8) << 4) | (y >> 8)); }

// Each test gets its own temporary directory, which QTemporaryDir removes when the fixture is
// destroyed. The helpers use EXPECT rather than ASSERT because they return a value, and a gtest
// ASSERT cannot be used in a function that returns one.
class Pictures : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string save(const QImage& img, const QString& name) {
        const QString path = dir.path() + "/" + name;
        EXPECT_TRUE(img.save(path, "PNG"));
        return path.toStdString();
    }
    // Writes bytes as given, for files a PNG encoder would never produce; the file closes when f
    // goes out of scope.
    std::string writeBytes(const QByteArray& bytes, const QString& name) {
        const QString path = dir.path() + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path.toStdString();
    }
};

struct SizeCase {
    int w, h;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.w << "x" << c.h; }

class Sampling : public Pictures, public ::testing::WithParamInterface<SizeCase> {};

// Every working pixel (x, y) is the picture's pixel (x * W / 512, y * H / 512).
TEST_P(Sampling, TakesOnePicturePixelPerWorkingPixel) {
    const SizeCase c = GetParam();
    QImage img(c.w, c.h, QImage::Format_RGB32);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            img.setPixel(x, y, coded(x, y));
    const BmpBuffer b = loadPicture(save(img, "p.png"));
    ASSERT_EQ(b.width(), 512);
    ASSERT_EQ(b.height(), 512);
    for (int y = 0; y < 512; y += 7)
        for (int x = 0; x < 512; x += 5) {
            // The source pixel is found by flooring division in 64 bits. For 600 x 400, working
            // pixel (5, 7) reads (3000 / 512, 2800 / 512) = (5, 5). The picture is RGB32, so alpha
            // is always 255.
            const QRgb want = coded(int(int64_t(x) * c.w / 512), int(int64_t(y) * c.h / 512));
            ASSERT_EQ(pixel(b, x, y), (Bgra{qBlue(want), qGreen(want), qRed(want), 255})) << x << "," << y;
        }
}

// The cases are larger and smaller, wider and taller, exactly working size, a single pixel that
// fills every working pixel, and one column over.
INSTANTIATE_TEST_SUITE_P(Sizes, Sampling,
                         ::testing::Values(SizeCase{1024, 1024}, SizeCase{600, 400}, SizeCase{400, 600},
                                           SizeCase{300, 300}, SizeCase{512, 512}, SizeCase{1, 1},
                                           SizeCase{513, 512}));

// At 512 x 512 no resampling takes place. The partly transparent fill keeps its colour and alpha
// 128, but the fully transparent pixel comes back all zero.
TEST_F(Pictures, WorkingSizePictureKeepsItsBytesButClearsTransparentColour) {
    QImage img(512, 512, QImage::Format_ARGB32);
    img.fill(qRgba(10, 20, 30, 128));
    img.setPixel(0, 0, qRgba(200, 100, 50, 0));
    img.setPixel(511, 511, qRgba(1, 2, 3, 255));
    const BmpBuffer b = loadPicture(save(img, "a.png"));
    EXPECT_EQ(pixel(b, 5, 5), (Bgra{30, 20, 10, 128}));
    EXPECT_EQ(pixel(b, 0, 0), (Bgra{0, 0, 0, 0}));
    EXPECT_EQ(pixel(b, 511, 511), (Bgra{3, 2, 1, 255}));
    // 2048 is 512 pixels times 4 bytes, and 55 is where the pixel bytes begin, which the
    // separation test's loop also assumes, so this is the blue byte of the top-left pixel.
    EXPECT_EQ(b.at(55 + 511 * 2048), 0); // top-left pixel sits in the last buffer row
}

TEST_F(Pictures, ResizedPictureIsDrawnOverWhite) {
    QImage img(256, 256, QImage::Format_ARGB32);
    img.fill(qRgba(100, 0, 255, 51));
    const BmpBuffer b = loadPicture(save(img, "a.png"));
    // (c * a + 255 * (255 - a) + 127) div 255
    auto over = [](int c, int a) { return (c * a + 255 * (255 - a) + 127) / 255; };
    // For a = 51: blue (13005 + 52020 + 127) / 255 = 255, green 52147 / 255 = 204, red 57247 / 255
    // = 224. Alpha is 255 because the result is opaque.
    EXPECT_EQ(pixel(b, 100, 100), (Bgra{over(255, 51), over(0, 51), over(100, 51), 255}));
}

TEST_F(Pictures, SixteenBitChannelsKeepTheirHighByte) {
    QImage img(512, 512, QImage::Format_RGBA64);
    img.fill(QColor::fromRgba64(0x12FF, 0x80FF, 0xFF00, 0xFFFF));
    const std::string path = save(img, "deep.png");
    QImageReader check(QString::fromStdString(path));
    // If Qt had written an 8-bit file, Qt's own conversion would decide the bytes and the loader's
    // handling of 16-bit channels would go untested.
    ASSERT_EQ(check.read().depth(), 64) << "Qt did not write a 16-bit PNG";
    const BmpBuffer b = loadPicture(path);
    // Rounding would give 0x13, 0x81 and 0xFE.
    EXPECT_EQ(pixel(b, 7, 7), (Bgra{0xFF, 0x80, 0x12, 0xFF}));
}

TEST_F(Pictures, GreyPictureGivesEqualChannels) {
    QImage img(512, 512, QImage::Format_Grayscale8);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            img.scanLine(y)[x] = static_cast<uchar>(x ^ y);
    const BmpBuffer b = loadPicture(save(img, "g.png"));
    const Bgra p = pixel(b, 77, 300);
    // 77 ^ 300 = 353, which wraps to 97 when stored as uchar.
    const int v = (77 ^ 300) & 0xFF;
    EXPECT_EQ(p, (Bgra{v, v, v, 255}));
}

// The loader refuses what it cannot read, naming the file, and allocates nothing huge.
TEST_F(Pictures, RefusesUnreadableFilesWithTheirName) {
    QImage img(64, 64, QImage::Format_RGB32);
    img.fill(Qt::red);
    QFile good(QString::fromStdString(save(img, "good.png")));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray whole = good.readAll();

    // A PNG header that claims 30000 x 30000 pixels, with a valid checksum.
    QByteArray ihdr("IHDR");
    // Width and height are written big-endian, 30000 each, about 900 million pixels.
    for (uint32_t v : {30000u, 30000u})
        for (int s = 24; s >= 0; s -= 8)
            ihdr.append(char(v >> s));
    // Bit depth 8 and colour type 6 (RGBA), with compression, filter and interlace all 0.
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    QByteArray huge("\x89PNG\r\n\x1a\n", 8);
    // 0x0d is the 13 bytes of IHDR data. No IDAT follows, so the refusal has to come from the
    // header alone.
    huge.append(QByteArray("\x00\x00\x00\x0d", 4)).append(ihdr);
    // The PNG checksum covers the chunk type and data but not the length, so the header cannot be
    // rejected for a bad CRC.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(ihdr.constData()), ihdr.size());
    for (int s = 24; s >= 0; s -= 8)
        huge.append(char(crc >> s));

    const std::vector<std::pair<std::string, std::string>> files = {
        {writeBytes(QByteArray(), "empty.png"), "empty"},
        {writeBytes(whole.left(whole.size() / 2), "truncated.png"), "truncated"},
        {writeBytes(QByteArray("\x89PNG\r\n\x1a\nrubbish", 15), "corrupt.png"), "corrupt"},
        {writeBytes(huge, "huge.png"), "enormous"},
        {(dir.path() + "/missing.png").toStdString(), "missing"},
        {dir.path().toStdString(), "a folder"},
    };
    for (const auto& [path, what] : files) {
        try {
            loadPicture(path);
            ADD_FAILURE() << what << " was accepted";
        } catch (const PictureError& e) {
            // Any exception other than PictureError escapes the loop and fails the test. A
            // PictureError passes only if its message contains the full path.
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << what << ": " << e.what();
        }
    }
}

struct SeparationCase {
    Channel stain;
    FileChannel source;
    Bgra expected; // of the file pixel r 10, g 20, b 30, alpha 77
};
void PrintTo(const SeparationCase& c, std::ostream* os) {
    *os << "stain " << int(c.stain) << " from file channel " << int(c.source);
}
class Separation : public ::testing::TestWithParam<SeparationCase> {};

TEST_P(Separation, KeepsOnlyTheStainsByte) {
    const SeparationCase c = GetParam();
    // Each pixel of the 3 x 2 buffer is set to B30 G20 R10 A77. The loop assumes the pixel bytes
    // run from 55 to the end with no row padding, which holds because 3 pixels make 12 bytes.
    BmpBuffer raw(3, 2);
    for (int64_t p = 55; p < raw.length(); p += 4) {
        raw.at(p) = 30;
        raw.at(p + 1) = 20;
        raw.at(p + 2) = 10;
        raw.at(p + 3) = 77;
    }
    // This copy shows that separateChannel reads raw without changing it.
    const BmpBuffer before = raw;
    // out starts empty, so separateChannel must size it to raw's length itself.
    BmpBuffer out;
    separateChannel(raw, c.stain, c.source, out);
    EXPECT_EQ(raw, before);
    ASSERT_EQ(out.length(), raw.length());
    for (int64_t p = 55; p < out.length(); p += 4)
        ASSERT_EQ((Bgra{out.at(p), out.at(p + 1), out.at(p + 2), out.at(p + 3)}), c.expected);
}

// The stain picks the output byte (Blue 0, Green 1, Red 2), and the file channel picks which of r
// 10, g 20 or b 30 goes into it. The other colour bytes become 0 and alpha stays 77.
INSTANTIATE_TEST_SUITE_P(Table, Separation,
                         ::testing::Values(SeparationCase{Channel::Red, FileChannel::R, {0, 0, 10, 77}},
                                           SeparationCase{Channel::Red, FileChannel::G, {0, 0, 20, 77}},
                                           SeparationCase{Channel::Red, FileChannel::B, {0, 0, 30, 77}},
                                           SeparationCase{Channel::Green, FileChannel::R, {0, 10, 0, 77}},
                                           SeparationCase{Channel::Green, FileChannel::G, {0, 20, 0, 77}},
                                           SeparationCase{Channel::Green, FileChannel::B, {0, 30, 0, 77}},
                                           SeparationCase{Channel::Blue, FileChannel::R, {10, 0, 0, 77}},
                                           SeparationCase{Channel::Blue, FileChannel::G, {20, 0, 0, 77}},
                                           SeparationCase{Channel::Blue, FileChannel::B, {30, 0, 0, 77}}));

} // namespace
