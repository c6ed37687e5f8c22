#include "pipeline/picture.h"

#include "pipeline/png_fast.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

namespace uptake {
namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw PictureError("Cannot load the picture " + path + ": " + why);
}

bool isSixteenBit(QImage::Format f) {
    return f == QImage::Format_RGBX64 || f == QImage::Format_RGBA64 || f == QImage::Format_RGBA64_Premultiplied ||
           f == QImage::Format_Grayscale16;
}

// One decoded pixel, 8 bits per channel, alpha not premultiplied.
struct Rgba {
    uint8_t r, g, b, a;
};

// The decoded picture read as 8-bit non-premultiplied pixels, without copying more than a
// format conversion needs. 16-bit channels keep their high byte: Qt's own conversion to
// 8 bits rounds by (v + 128) / 257 instead.
class EightBitPixels {
public:
    EightBitPixels(const QImage& decoded, const std::string& name)
        : m_deep(isSixteenBit(decoded.format())),
          // RGB32 already holds 0xffRRGGBB, the ARGB32 layout of an opaque picture.
          m_image(decoded.format() == QImage::Format_RGB32
                      ? decoded
                      : decoded.convertToFormat(m_deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32)) {
        if (m_image.isNull())
            refuse(name, "there is not enough memory to convert it");
    }

    // Pixels srcX[0..n) of row y.
    void readRow(int y, const int* srcX, int n, Rgba* out) const {
        const uchar* line = m_image.constScanLine(y);
        if (m_deep) {
            const auto* px = reinterpret_cast<const QRgba64*>(line);
            for (int i = 0; i < n; ++i) {
                const QRgba64 c = px[srcX[i]];
                out[i] = {static_cast<uint8_t>(c.red() >> 8), static_cast<uint8_t>(c.green() >> 8),
                          static_cast<uint8_t>(c.blue() >> 8), static_cast<uint8_t>(c.alpha() >> 8)};
            }
        } else {
            const auto* px = reinterpret_cast<const QRgb*>(line);
            for (int i = 0; i < n; ++i) {
                const QRgb c = px[srcX[i]];
                out[i] = {static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)),
                          static_cast<uint8_t>(qBlue(c)), static_cast<uint8_t>(qAlpha(c))};
            }
        }
    }

private:
    bool m_deep;
    QImage m_image;
};

uint8_t overWhite(uint8_t c, uint8_t a) {
    return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}

// The picture of w x h pixels at the working size, into out: sampled nearest-neighbour
// (column x * w / 512, row y * h / 512) and drawn over white when its size differs, its
// bytes as they are (fully transparent pixels black) when it is 512 x 512 already.
// px.readRow(y, srcX, n, out) delivers pixels srcX[0..n) of row y (from the top) as
// 8-bit RGBA.
template <class Pixels>
void toWorkingSize(int w, int h, const Pixels& px, BmpBuffer& out) {
    out.reshape(kWorkingSize, kWorkingSize);
    uint8_t* bytes = out.data() + kHeaderBytes;
    const bool keepBytes = (w == kWorkingSize && h == kWorkingSize);
    int srcX[kWorkingSize];
    for (int x = 0; x < kWorkingSize; ++x)
        srcX[x] = static_cast<int>(int64_t(x) * w / kWorkingSize);
    Rgba line[kWorkingSize];
    for (int r = 0; r < kWorkingSize; ++r) {
        const int y = kWorkingSize - 1 - r; // buffer rows run bottom-up
        px.readRow(static_cast<int>(int64_t(y) * h / kWorkingSize), srcX, kWorkingSize, line);
        uint8_t* row = bytes + static_cast<std::size_t>(r) * kRowBytes;
        for (int x = 0; x < kWorkingSize; ++x) {
            const Rgba c = line[x];
            uint8_t* p = row + 4 * x;
            if (keepBytes) {
                const bool clear = c.a == 0;
                p[0] = clear ? 0 : c.b;
                p[1] = clear ? 0 : c.g;
                p[2] = clear ? 0 : c.r;
                p[3] = c.a;
            } else {
                p[0] = overWhite(c.b, c.a);
                p[1] = overWhite(c.g, c.a);
                p[2] = overWhite(c.r, c.a);
                p[3] = 255;
            }
        }
    }
}

// The samples of a simple PNG as the general decoder delivers them: grey gives equal red,
// green and blue, a missing alpha is 255.
class PngPixels {
public:
    explicit PngPixels(const PngDecoder& png) : m_png(png) {}

    void readRow(int y, const int* srcX, int n, Rgba* out) const {
        const int c = m_png.channels();
        const uint8_t* row = m_png.row(y);
        for (int i = 0; i < n; ++i) {
            const uint8_t* s = row + static_cast<std::size_t>(srcX[i]) * c;
            switch (c) {
            case 1: out[i] = {s[0], s[0], s[0], 255}; break;
            case 2: out[i] = {s[0], s[0], s[0], s[1]}; break;
            case 3: out[i] = {s[0], s[1], s[2], 255}; break;
            default: out[i] = {s[0], s[1], s[2], s[3]}; break;
            }
        }
    }

private:
    const PngDecoder& m_png;
};

// Grey and RGB pictures are opaque: no pixel is clear, and over white a colour byte c
// stays (c * 255 + 127) / 255 = c. Both rules of toWorkingSize then come down to the
// samples with alpha 255, written here a whole pixel word at a time.
template <int Channels>
void opaqueToWorkingSize(const PngDecoder& png, BmpBuffer& out) {
    static_assert(std::endian::native == std::endian::little, "pixel words assume a little-endian machine");
    out.reshape(kWorkingSize, kWorkingSize);
    uint8_t* bytes = out.data() + kHeaderBytes;
    const int w = png.width(), h = png.height();
    int srcOffset[kWorkingSize];
    for (int x = 0; x < kWorkingSize; ++x)
        srcOffset[x] = static_cast<int>(int64_t(x) * w / kWorkingSize) * Channels;
    for (int r = 0; r < kWorkingSize; ++r) {
        const int y = kWorkingSize - 1 - r; // buffer rows run bottom-up
        const uint8_t* src = png.row(static_cast<int>(int64_t(y) * h / kWorkingSize));
        uint8_t* row = bytes + static_cast<std::size_t>(r) * kRowBytes;
        for (int x = 0; x < kWorkingSize; ++x) {
            const uint8_t* s = src + srcOffset[x];
            uint32_t word;
            if constexpr (Channels == 1) {
                word = 0xFF000000u | uint32_t(s[0]) * 0x010101u;
            } else {
                // Red, green, blue and the byte after them, read as one word (the decoder
                // keeps bytes readable past the last row): reversed and shifted, they are
                // the pixel word's red, green and blue bytes.
                uint32_t rgbx;
                std::memcpy(&rgbx, s, 4);
                word = 0xFF000000u | __builtin_bswap32(rgbx) >> 8;
            }
            std::memcpy(row + 4 * x, &word, 4);
        }
    }
}

// Sound 8-bit PNG files of the common forms take the fast path; everything else, and
// every fault, goes to the general decoder.
bool decodeFast(std::span<const uint8_t> bytes, PngDecoder& png, BmpBuffer& out) {
    if (!png.decode(bytes, kMaxPicturePixels))
        return false;
    switch (png.channels()) {
    case 1: opaqueToWorkingSize<1>(png, out); break;
    case 3: opaqueToWorkingSize<3>(png, out); break;
    default: toWorkingSize(png.width(), png.height(), PngPixels(png), out); break;
    }
    return true;
}

// The general decoding path of loadPicture and loadPictureFromBytes; name stands for the
// picture in every refusal.
void decodePicture(QImageReader& reader, const std::string& name, BmpBuffer& out) {
    reader.setAutoTransform(false);
    // Leave room for the largest accepted picture at 16 bits per channel; a file that
    // claims more is refused before anything is allocated.
    reader.setAllocationLimit(static_cast<int>(kMaxPicturePixels * 8 / (1024 * 1024)) + 64);
    const auto tooLarge = [&](QSize size) {
        refuse(name, "a picture of " + std::to_string(size.width()) + " x " + std::to_string(size.height()) +
                         " pixels is larger than the " + std::to_string(kMaxPicturePixels) + " pixels accepted");
    };
    const QSize claimed = reader.size();
    if (claimed.isValid() && int64_t(claimed.width()) * claimed.height() > kMaxPicturePixels)
        tooLarge(claimed);
    // Some readers (BMP) stop at the end of short pixel data, report success and leave
    // the rest of their image as it was allocated: uninitialised memory, different from
    // one load to the next. Handing them a black image of the claimed size and format,
    // which they fill in place, makes the missing pixels black every time.
    QImage decoded;
    const QImage::Format claimedFormat = reader.imageFormat();
    if (claimed.isValid() && claimedFormat != QImage::Format_Invalid) {
        decoded = QImage(claimed, claimedFormat);
        if (!decoded.isNull())
            decoded.fill(0);
    }
    if (!reader.read(&decoded) || decoded.isNull())
        refuse(name, reader.errorString().toStdString());
    // Some formats claim no size, or another one than they decode to; the limit holds for
    // what was decoded as well.
    if (int64_t(decoded.width()) * decoded.height() > kMaxPicturePixels)
        tooLarge(decoded.size());

    toWorkingSize(decoded.width(), decoded.height(), EightBitPixels(decoded, name), out);
}

} // namespace

PictureLoader::PictureLoader() : m_png(std::make_unique<PngDecoder>()) {}
PictureLoader::PictureLoader(const PictureLoader&) : PictureLoader() {}
PictureLoader::~PictureLoader() = default;

void PictureLoader::load(const std::string& path, BmpBuffer& out, bool fastPath) {
    // The file is opened by its bytes: a name that is not UTF-8 would not survive a round
    // trip through QString. Non-blocking, so that a FIFO does not hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        refuse(path, errno == EACCES || errno == EPERM ? "permission denied"
                     : errno == ENOENT                 ? "there is no such file"
                                                       : std::strerror(errno));
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        refuse(path, file.errorString().toStdString());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refuse(path, "not a regular file");
    // Only PNG files of ordinary size are read whole for the fast path, into the bytes
    // kept from the last picture. pread leaves the file's position at its start for the
    // general decoder.
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    uint8_t head[8];
    if (fastPath && st.st_size < (int64_t(256) << 20) && ::pread(fd, head, 8, 0) == 8 &&
        std::memcmp(head, kPngSignature, 8) == 0) {
        std::size_t have = 0;
        bool sound = true;
        for (;;) {
            if (m_file.size() < have + 1)
                m_file.resize(std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 2 * m_file.size()));
            const ssize_t got = ::pread(fd, m_file.data() + have, m_file.size() - have, static_cast<off_t>(have));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                sound = false;
            if (got <= 0)
                break;
            have += static_cast<std::size_t>(got);
        }
        const bool taken = sound && decodeFast({m_file.data(), have}, *m_png, out);
        // Memory is kept for pictures of ordinary size only (a 4096 x 4096 RGB picture
        // inflates to 48 MB).
        constexpr std::size_t kKeptBytes = std::size_t(64) << 20;
        if (m_file.capacity() > kKeptBytes)
            std::vector<uint8_t>().swap(m_file);
        m_png->release(kKeptBytes);
        if (taken)
            return;
    }
    // The suffix is the reader's first guess of the format, as with a file name.
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    QByteArray suffix;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        suffix = QByteArray::fromStdString(path.substr(dot + 1)).toLower();
    QImageReader reader(&file, suffix);
    decodePicture(reader, path, out);
}

BmpBuffer loadPicture(const std::string& path, bool fastPath) {
    PictureLoader loader;
    BmpBuffer out;
    loader.load(path, out, fastPath);
    return out;
}

BmpBuffer loadPictureFromBytes(std::span<const uint8_t> bytes, const std::string& name, bool fastPath) {
    BmpBuffer out;
    if (fastPath) {
        PngDecoder png;
        if (decodeFast(bytes, png, out))
            return out;
    }
    // The reader only reads, so the bytes are borrowed rather than copied.
    const QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer device;
    device.setData(data);
    if (!device.open(QIODevice::ReadOnly))
        refuse(name, device.errorString().toStdString());
    QImageReader reader(&device);
    decodePicture(reader, name, out);
    return out;
}

void separateChannel(const BmpBuffer& raw, Channel stain, FileChannel source, BmpBuffer& out) {
    // File channel R, G, B is the byte 2, 1, 0 of a pixel.
    const int from = 2 - static_cast<int>(source);
    const int to = static_cast<int>(stain);
    const int64_t first = raw.pixelDataOffset() + 1;
    if (out.length() != raw.length())
        out = raw;
    else
        std::copy(raw.data(), raw.data() + first - 1, out.data()); // the header
    const uint8_t* src = raw.data();
    uint8_t* dst = out.data();
    for (int64_t p = first; p < raw.length(); p += 4) {
        const uint8_t* s = src + p - 1;
        uint8_t* d = dst + p - 1;
        d[0] = 0;
        d[1] = 0;
        d[2] = 0;
        d[to] = s[from];
        d[3] = s[3];
    }
}

} // namespace uptake
