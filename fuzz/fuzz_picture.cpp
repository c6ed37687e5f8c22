// libFuzzer entry: arbitrary bytes through the picture loader and, when they decode,
// through the whole analysis, the watershed and the snapshot (see picture_pipeline.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "fuzz/picture_pipeline.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        uptake::fuzz::runWholePipeline({data, size}, "fuzz input", scratchFolder());
    } catch (const std::exception& e) {
        // Every failure but a refusal or a FloatError is a fault worth a crash report.
        std::fprintf(stderr, "uptake fuzz: %s\n", e.what());
        std::abort();
    }
    return 0;
}
