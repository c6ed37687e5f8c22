// Our whole load and analysis of a PNG file beside the plain libpng decode of the same
// file to 8-bit RGB, in one run: how many decodes the analysis of one picture costs.
// Ours is "Do it" but the composite file (decoding, working size, separation, the three
// chains, search, masking and counts, "Look for nuclei" on); libpng's is the simplified
// API reading the file into a buffer kept between runs. scripts/bench prints the ratio of
// the medians.
#include <benchmark/benchmark.h>

#include "bench/keep_buffers.h"

#include <png.h>

#include <string>
#include <vector>

#include "analysis/workbench.h"

using namespace uptake;

namespace {

const bool kBuffersKept = (uptake::bench::keepPictureBuffers(), true);

std::string fixture(const std::string& file) { return std::string(UPTAKE_FIXTURES "/") + file; }

void BM_PeerLoad_Ours(benchmark::State& state, const std::string& file) {
    const std::string path = fixture(file);
    Settings s;
    s.lookForNuclei = true;
    Workbench wb;
    Figures row;
    for (auto _ : state) {
        try {
            wb.analyseFile(path, s, &row);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        benchmark::DoNotOptimize(row);
    }
}

void BM_PeerLoad_Libpng(benchmark::State& state, const std::string& file) {
    const std::string path = fixture(file);
    std::vector<png_byte> pixels;
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str())) {
            state.SkipWithError(image.message);
            return;
        }
        image.format = PNG_FORMAT_RGB;
        pixels.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
            state.SkipWithError(image.message);
            png_image_free(&image);
            return;
        }
        benchmark::DoNotOptimize(pixels.data());
        state.counters["width"] = image.width;
        state.counters["height"] = image.height;
    }
}

BENCHMARK_CAPTURE(BM_PeerLoad_Ours, cells_frame1, std::string("setC/cells_frame1.png"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeerLoad_Libpng, cells_frame1, std::string("setC/cells_frame1.png"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeerLoad_Ours, plate1_A14_site1, std::string("setA/plate1_A14_site1.png"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeerLoad_Libpng, plate1_A14_site1, std::string("setA/plate1_A14_site1.png"))
    ->Unit(benchmark::kMillisecond);

} // namespace
