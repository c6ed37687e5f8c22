// libFuzzer entry: arbitrary bytes through the picture loader and, when they decode,
// through the whole analysis, the watershed and the snapshot (see picture_pipeline.h).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>
#include <zlib.h>

#include "fuzz/picture_pipeline.h"
#include "pipeline/picture.h"
#include "pipeline/png_fast.h"

namespace {

// One scratch folder per fuzzing process for the composite file, removed at exit. The
// name is never freed, so the exit handler can still read it.
const std::string& scratchFolder() {
    static const std::string* folder = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "uptake-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        return new std::string(tmpl);
    }();
    static const bool cleanUp = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(*folder, ignored);
    }) == 0;
    (void)cleanUp;
    return *folder;
}

uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Rewrites the checksum of every whole chunk of a PNG. Without it nearly every mutation of
// a PNG dies at libpng's checksum test and the decoder behind it is never reached.
void fixPngChecksums(uint8_t* data, size_t size) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size < 8 || std::memcmp(data, signature, 8) != 0)
        return;
    size_t at = 8;
    while (at + 12 <= size) {
        const uint64_t length = bigEndian32(data + at);
        if (length > size - at - 12)
            break;
        const uLong crc = crc32(0, data + at + 4, static_cast<uInt>(length + 4));
        uint8_t* out = data + at + 8 + length;
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}

// With UPTAKE_FUZZ_COUNT_FAST set, the process reports at exit how many of the inputs it
// ran decoded and how many of those the fast PNG path took: run the corpus with -runs=0 to
// see whether the mutations still reach the fast path.
struct FastPathCount {
    bool enabled = std::getenv("UPTAKE_FUZZ_COUNT_FAST") != nullptr;
    long inputs = 0, decoded = 0, fast = 0;

    void add(const uint8_t* data, size_t size, bool wasDecoded) {
        ++inputs;
        if (!wasDecoded)
            return;
        ++decoded;
        uptake::SimplePng png;
        if (uptake::decodeSimplePng({data, size}, uptake::kMaxPicturePixels, png))
            ++fast;
    }
};

FastPathCount& fastPathCount() {
    static FastPathCount* count = [] {
        auto* c = new FastPathCount;
        if (c->enabled)
            std::atexit([] {
                const FastPathCount& c = fastPathCount();
                std::fprintf(stderr, "uptake fuzz: %ld inputs, %ld decoded, %ld through the fast PNG path\n", c.inputs,
                             c.decoded, c.fast);
            });
        return c;
    }();
    return *count;
}

} // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// ---- Mutating PNG files below their compression ----
// Random bytes flipped in a deflate stream almost never inflate to whole rows again, so
// the fast PNG path and the row and filter handling of both decoders are hardly reached.
// The mutator below inflates the image data, changes the scanlines or the header, and
// compresses and wraps them again with correct checksums.

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Inflating stops here: the mutation stays cheap even for a file that claims a huge picture.
constexpr size_t kMaxInflated = size_t(4) << 20;

struct Chunk {
    std::string type;
    std::vector<uint8_t> body;
};

void putBigEndian32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}

void setBigEndian32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The whole chunks of a PNG and whatever follows the last of them; false for no PNG.
bool splitPng(const uint8_t* data, size_t size, std::vector<Chunk>& chunks, std::vector<uint8_t>& tail) {
    if (size < 8 || std::memcmp(data, kPngSignature, 8) != 0)
        return false;
    size_t at = 8;
    while (at + 12 <= size) {
        const uint64_t length = bigEndian32(data + at);
        if (length > size - at - 12)
            break;
        chunks.push_back({std::string(reinterpret_cast<const char*>(data + at + 4), 4),
                          std::vector<uint8_t>(data + at + 8, data + at + 8 + length)});
        at += 12 + length;
    }
    tail.assign(data + at, data + size);
    return true;
}

// As much as inflates of a zlib stream, even a broken or truncated one.
std::vector<uint8_t> inflatePrefix(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return out;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    uint8_t buffer[16384];
    int rc = Z_OK;
    while (rc == Z_OK && out.size() < kMaxInflated) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        if (rc == Z_BUF_ERROR && z.avail_in == 0)
            break;
    }
    inflateEnd(&z);
    if (out.size() > kMaxInflated)
        out.resize(kMaxInflated);
    return out;
}

struct Header {
    uint32_t width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
};

Header readHeader(const Chunk& ihdr) {
    Header h;
    if (ihdr.body.size() >= 13) {
        h.width = bigEndian32(ihdr.body.data());
        h.height = bigEndian32(ihdr.body.data() + 4);
        h.depth = ihdr.body[8];
        h.colour = ihdr.body[9];
        h.interlace = ihdr.body[12];
    }
    return h;
}

int samplesPerPixel(int colour) {
    switch (colour) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
    }
}

// Offsets of the filter bytes of all rows the header announces, within the inflated data;
// empty when the header is unusable or claims more than kMaxInflated bytes.
std::vector<size_t> rowStarts(const Header& h, size_t& total) {
    std::vector<size_t> starts;
    total = 0;
    const int spp = samplesPerPixel(h.colour);
    if (spp == 0 || h.width == 0 || h.height == 0 || h.width > kMaxInflated || h.height > kMaxInflated)
        return starts;
    static const int adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const int plain[1][4] = {{0, 0, 1, 1}};
    const int passes = h.interlace == 1 ? 7 : 1;
    for (int p = 0; p < passes; ++p) {
        const int* pass = h.interlace == 1 ? adam7[p] : plain[0];
        const uint64_t cols = h.width > uint32_t(pass[0]) ? (h.width - pass[0] + pass[2] - 1) / pass[2] : 0;
        const uint64_t rows = h.height > uint32_t(pass[1]) ? (h.height - pass[1] + pass[3] - 1) / pass[3] : 0;
        if (cols == 0 || rows == 0)
            continue;
        const uint64_t rowBytes = 1 + (cols * uint64_t(spp) * uint64_t(h.depth) + 7) / 8;
        if (total + rows * rowBytes > kMaxInflated)
            return {};
        for (uint64_t r = 0; r < rows; ++r) {
            starts.push_back(total);
            total += rowBytes;
        }
    }
    return starts;
}

uint32_t pick(std::minstd_rand& rng, uint32_t n) {
    return n == 0 ? 0 : static_cast<uint32_t>(rng() % n);
}

// Changes one field of the header: mostly to values the decoders accept.
void mutateHeader(Chunk& ihdr, std::minstd_rand& rng) {
    if (ihdr.body.size() != 13)
        ihdr.body.resize(13);
    uint8_t* b = ihdr.body.data();
    static const uint8_t depths[] = {1, 2, 4, 8, 16};
    static const uint8_t colours[] = {0, 2, 3, 4, 6};
    switch (pick(rng, 8)) {
    case 0:
    case 1: {
        uint8_t* side = b + 4 * pick(rng, 2);
        const uint32_t v = bigEndian32(side);
        static const uint32_t odd[] = {0, 1, 2, 7, 8, 9, 511, 512, 513, 8192, 8193, 65535, 65536, 0x7fffffff, 0xffffffff};
        uint32_t next;
        switch (pick(rng, 5)) {
        case 0: next = v + 1; break;
        case 1: next = v - 1; break;
        case 2: next = v * 2; break;
        case 3: next = v / 2; break;
        default: next = odd[pick(rng, sizeof odd / sizeof odd[0])]; break;
        }
        setBigEndian32(side, next);
        break;
    }
    case 2:
    case 3: b[8] = depths[pick(rng, 5)]; break;
    case 4:
    case 5: b[9] = colours[pick(rng, 5)]; break;
    case 6: b[12] ^= 1; break;
    default: b[10 + pick(rng, 3)] = static_cast<uint8_t>(pick(rng, 3)); break; // compression, filter, interlace
    }
}

// Makes the scanlines as long as the header asks for, and sometimes every filter byte valid.
void fitRows(std::vector<uint8_t>& raw, const Header& h, std::minstd_rand& rng) {
    size_t total = 0;
    const std::vector<size_t> starts = rowStarts(h, total);
    if (starts.empty())
        return;
    const size_t had = raw.size();
    raw.resize(total);
    // New bytes repeat the old ones, so that the picture does not turn to one flat colour.
    for (size_t i = had; i < total; ++i)
        raw[i] = had ? raw[i % had] : 0;
    if (pick(rng, 2))
        for (size_t s : starts)
            raw[s] %= 5;
}

// One change below the compression; false when the file has no header to go by.
bool mutateScanlines(std::vector<Chunk>& chunks, std::vector<uint8_t>& raw, std::minstd_rand& rng) {
    auto ihdr = std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "IHDR"; });
    if (ihdr == chunks.end())
        return false;
    size_t total = 0;
    switch (pick(rng, 11)) {
    case 0:
    case 1:
    case 2:
    case 3: {
        // The generic byte mutations, on the rows instead of the compressed stream.
        const size_t room = std::min(kMaxInflated, raw.size() + raw.size() / 4 + 64);
        if (raw.empty())
            raw.push_back(0);
        const size_t had = raw.size();
        raw.resize(room);
        raw.resize(LLVMFuzzerMutate(raw.data(), had, room));
        // Inserted or erased bytes shift every row after them; the fast path only takes
        // data of exactly the announced length.
        if (pick(rng, 2))
            fitRows(raw, readHeader(*ihdr), rng);
        break;
    }
    case 4:
    case 5: {
        const std::vector<size_t> starts = rowStarts(readHeader(*ihdr), total);
        if (starts.empty() || raw.empty())
            return false;
        const size_t at = starts[pick(rng, static_cast<uint32_t>(starts.size()))];
        if (at < raw.size())
            raw[at] = static_cast<uint8_t>(pick(rng, 8) ? pick(rng, 5) : rng());
        break;
    }
    case 6:
    case 7:
        mutateHeader(*ihdr, rng);
        if (pick(rng, 4))
            fitRows(raw, readHeader(*ihdr), rng);
        break;
    case 8: {
        // A row more or less than the header asks for.
        const std::vector<size_t> starts = rowStarts(readHeader(*ihdr), total);
        if (starts.size() < 2)
            return false;
        const size_t row = starts[1] - starts[0];
        raw.resize(pick(rng, 2) ? total + row : total - row);
        break;
    }
    case 9: {
        // Into one of the fast path's forms: 8 bits, no palette, not interlaced.
        static const uint8_t colours[] = {0, 2, 4, 6};
        ihdr->body.resize(13);
        ihdr->body[8] = 8;
        ihdr->body[9] = colours[pick(rng, 4)];
        ihdr->body[10] = ihdr->body[11] = ihdr->body[12] = 0;
        const Header h = readHeader(*ihdr);
        std::erase_if(chunks, [](const Chunk& c) { return c.type == "PLTE" || c.type == "tRNS"; });
        fitRows(raw, h, rng);
        break;
    }
    default:
        fitRows(raw, readHeader(*ihdr), rng);
        break;
    }
    return true;
}

std::vector<uint8_t> deflateAll(const std::vector<uint8_t>& raw, int level) {
    uLongf length = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> out(length);
    if (compress2(out.data(), &length, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK)
        return {};
    out.resize(length);
    return out;
}

void putChunk(std::vector<uint8_t>& out, const std::string& type, const uint8_t* body, size_t length) {
    putBigEndian32(out, static_cast<uint32_t>(length));
    const size_t typeAt = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), body, body + length);
    putBigEndian32(out, static_cast<uint32_t>(crc32(0, out.data() + typeAt, static_cast<uInt>(length + 4))));
}

// The PNG mutation; 0 when it does not apply or its result would not fit.
size_t mutatePng(uint8_t* data, size_t size, size_t maxSize, std::minstd_rand& rng) {
    std::vector<Chunk> chunks;
    std::vector<uint8_t> tail;
    if (!splitPng(data, size, chunks, tail))
        return 0;
    std::vector<uint8_t> compressed;
    size_t firstData = chunks.size();
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == "IDAT") {
            firstData = std::min(firstData, i);
            compressed.insert(compressed.end(), chunks[i].body.begin(), chunks[i].body.end());
        }
    if (firstData == chunks.size())
        return 0;
    std::vector<uint8_t> raw = inflatePrefix(compressed);
    const int changes = 1 + static_cast<int>(pick(rng, 2) ? 0 : pick(rng, 3));
    for (int i = 0; i < changes; ++i)
        if (!mutateScanlines(chunks, raw, rng))
            return 0;
    // Low levels are fast and leave stored or plainly coded blocks; the highest the ones of
    // real files.
    const std::vector<uint8_t> stream = deflateAll(raw, static_cast<int>(pick(rng, 10)));
    if (stream.empty())
        return 0;

    // The image data goes where its first chunk was, in one to four chunks; the other
    // chunks keep their order (less any the mutation dropped).
    firstData = static_cast<size_t>(
        std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "IDAT"; }) - chunks.begin());
    std::vector<uint8_t> out(kPngSignature, kPngSignature + 8);
    out.reserve(size + stream.size() + 64);
    const size_t parts = 1 + pick(rng, 4);
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i == firstData) {
            const size_t step = std::max<size_t>(1, (stream.size() + parts - 1) / parts);
            for (size_t at = 0; at < stream.size() || at == 0; at += step)
                putChunk(out, "IDAT", stream.data() + at, std::min(step, stream.size() - at));
        }
        if (chunks[i].type != "IDAT")
            putChunk(out, chunks[i].type, chunks[i].body.data(), chunks[i].body.size());
    }
    out.insert(out.end(), tail.begin(), tail.end());
    if (out.size() > maxSize)
        return 0;
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    std::minstd_rand rng(seed);
    // One mutation in four stays with the generic byte mutations, which also break the
    // chunk structure and the compressed stream itself.
    if (pick(rng, 4) != 0) {
        if (const size_t mutated = mutatePng(data, size, maxSize, rng))
            return mutated;
    }
    const size_t mutated = LLVMFuzzerMutate(data, size, maxSize);
    fixPngChecksums(data, mutated);
    return mutated;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const auto run = uptake::fuzz::runWholePipeline({data, size}, "fuzz input", scratchFolder());
        if (fastPathCount().enabled)
            fastPathCount().add(data, size, run.decoded);
    } catch (const std::exception& e) {
        // Every failure but a refusal or a FloatError is a fault worth a crash report.
        std::fprintf(stderr, "uptake fuzz: %s\n", e.what());
        std::abort();
    }
    return 0;
}
