// libFuzzer entry: arbitrary bytes through the picture loader and, when they decode,
// through the whole analysis, the watershed and the snapshot (see picture_pipeline.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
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

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int /*seed*/) {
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
