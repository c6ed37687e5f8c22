// Writing the export workbook: 100 picture sheets with 512 x 512 composites, and the
// PNG conversion of one composite on its own, in the workbook's form and the views'.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

#include "analysis/figures.h"
#include "analysis/workbench.h"
#include "bench/fixture.h"
#include "pipeline/bmp_buffer.h"
#include "report/snapshot.h"
#include "report/workbook.h"

using namespace uptake;

namespace {

// A composite that looks like one: dark noisy background with bright cell bodies in
// all three channels (fixed seed, so every run writes the same bytes).
std::vector<uint8_t> syntheticComposite(unsigned seed) {
    std::mt19937 rng(seed);
    BmpBuffer b(kWorkingSize, kWorkingSize);
    std::uniform_int_distribution<int> noise(0, 12);
    for (int64_t p = kFirstPixel; p < b.length(); p += 4) {
        b.at(p) = static_cast<uint8_t>(noise(rng));
        b.at(p + 1) = static_cast<uint8_t>(noise(rng));
        b.at(p + 2) = static_cast<uint8_t>(noise(rng));
    }
    std::uniform_int_distribution<int> pos(0, kWorkingSize - 1), radius(3, 14), level(80, 255);
    for (int blob = 0; blob < 150; ++blob) {
        const int cx = pos(rng), cy = pos(rng), r = radius(rng), c = blob % 3;
        const auto v = static_cast<uint8_t>(level(rng));
        for (int y = std::max(0, cy - r); y <= std::min(kWorkingSize - 1, cy + r); ++y)
            for (int x = std::max(0, cx - r); x <= std::min(kWorkingSize - 1, cx + r); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    b.at(b.pixelPosition(x, y) + c) = v;
    }
    return b.bytes();
}

std::vector<PictureResult> hundredPictures() {
    Figures f;
    const int64_t counts[kFigureCount] = {120, 0, 52311, 40122, 334, 61002, 20031, 167, 9322, 2231};
    for (std::size_t k = 0; k < kFigureCount; ++k)
        if (k != figureIndex(Figure::PercentViable))
            f.counts[k] = counts[k];
    f.share = Figures::ViableShare{120, 30};
    std::vector<PictureResult> rows;
    for (int i = 0; i < 100; ++i) {
        PictureResult r;
        r.file = "well." + std::to_string(i) + ".png";
        r.figures = f;
        r.snapshot = Snapshot{Settings{}, f};
        r.compositeBmp = syntheticComposite(static_cast<unsigned>(i + 1));
        rows.push_back(std::move(r));
    }
    return rows;
}

std::string scratchFolder() {
    char tmpl[] = "/tmp/uptake-bench-report-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    return std::string(tmpl) + "/";
}

void BM_WriteWorkbook100Pictures(benchmark::State& state) {
    const std::string folder = scratchFolder();
    const std::vector<PictureResult> in = hundredPictures();
    int n = 0;
    for (auto _ : state) {
        const std::string path = folder + "book" + std::to_string(n++) + ".xlsx";
        writeWorkbook(path, folder, in);
        state.PauseTiming();
        ::unlink(path.c_str());
        state.ResumeTiming();
    }
    ::rmdir(folder.c_str());
}
BENCHMARK(BM_WriteWorkbook100Pictures)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CompositePng(benchmark::State& state) {
    const std::vector<uint8_t> bmp = syntheticComposite(1);
    std::size_t size = 0;
    for (auto _ : state) {
        const auto png = compositePng(bmp);
        size = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_CompositePng)->Unit(benchmark::kMillisecond);

// The same composite in the quick form the batch command writes its views in, by one
// encoder reused as a worker reuses it from view to view.
void BM_ViewPng(benchmark::State& state) {
    const BmpBuffer composite = BmpBuffer::fromBytes(syntheticComposite(1));
    QuickPngEncoder encoder;
    std::size_t size = 0;
    for (auto _ : state) {
        const auto png = encoder.encode(composite);
        size = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ViewPng)->Unit(benchmark::kMillisecond);

// The seven views of a real picture, as the batch command writes them under --images:
// five of one colour, the blue display and the composite.
void BM_ViewsOfPicture(benchmark::State& state, const std::string& file) {
    Workbench wb;
    if (const std::string error = bench::analyseFixture(wb, file); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const BmpBuffer* views[] = {&wb.images.rawRed,     &wb.images.rawGreen,     &wb.images.rawBlue,  &wb.images.redDisplay,
                                &wb.images.greenDisplay, &wb.images.blueDisplay, &wb.images.composite};
    QuickPngEncoder encoder;
    std::size_t size = 0;
    for (auto _ : state) {
        size = 0;
        for (const BmpBuffer* v : views) {
            const auto png = encoder.encode(*v);
            size += png.size();
            benchmark::DoNotOptimize(png.data());
        }
    }
    state.counters["png_bytes"] = static_cast<double>(size);
}
BENCHMARK_CAPTURE(BM_ViewsOfPicture, cells_frame1, std::string("setC/cells_frame1.png"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewsOfPicture, plate1_A14_site1, std::string("setA/plate1_A14_site1.png"))
    ->Unit(benchmark::kMillisecond);

} // namespace
