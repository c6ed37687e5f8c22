// The watershed command over a full 512 x 512 composite: a synthetic culture with about
// 150 nuclei, a noise picture (many small seed regions, every grey level), and real
// pictures through the program's own chains with "Look for nuclei" on.
#include <benchmark/benchmark.h>

#include "bench/fixture.h"
#include "bench/keep_buffers.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "analysis/workbench.h"
#include "watershed/watershed.h"

using namespace uptake;

namespace {

// The programs keep freed picture buffers from start-up on; so do the benchmarks.
const bool kBuffersKept = (uptake::bench::keepPictureBuffers(), true);

int64_t posOf(int x, int y) { return kFirstPixel + kRowBytes * (511 - y) + 4 * x; }

// Cell bodies of smoothly varying green round each nucleus over a dim, noisy ground;
// nuclei are discs of blue 255, radius 8 to 12 (about 200 to 450 pixels). Seeds are the
// first pixel of each nucleus in buffer order, as the nucleus search reports them.
struct Culture {
    BmpBuffer composite{512, 512};
    PositionList viableSeeds;
};

Culture makeCulture(int nuclei, unsigned seed) {
    Culture c;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coord(12, 499), radius(8, 12), noise(0, 12);
    std::vector<std::pair<int, int>> centres;
    for (int k = 0; k < nuclei; ++k)
        centres.emplace_back(coord(rng), coord(rng));
    for (int x = 0; x < 512; ++x) {
        for (int y = 0; y < 512; ++y) {
            double body = 0;
            for (const auto& [cx, cy] : centres) {
                const double d2 = double(x - cx) * (x - cx) + double(y - cy) * (y - cy);
                if (d2 < 40.0 * 40.0)
                    body = std::max(body, 200.0 * std::exp(-d2 / (2 * 16.0 * 16.0)));
            }
            const int64_t p = posOf(x, y);
            uint8_t* px = c.composite.data() + (p - 1);
            px[0] = static_cast<uint8_t>(noise(rng));
            px[1] = static_cast<uint8_t>(std::clamp(static_cast<int>(body) + 15 + noise(rng), 0, 254));
            px[2] = static_cast<uint8_t>(std::clamp(static_cast<int>(body / 2) + noise(rng), 0, 255));
            px[3] = 255;
        }
    }
    for (const auto& [cx, cy] : centres) {
        const int r = radius(rng);
        int64_t first = INT64_MAX;
        for (int x = cx - r; x <= cx + r; ++x)
            for (int y = cy - r; y <= cy + r; ++y)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
                    c.composite.at(posOf(x, y)) = 255;
                    first = std::min(first, posOf(x, y));
                }
        c.viableSeeds.push_back(static_cast<int32_t>(first));
    }
    std::sort(c.viableSeeds.begin(), c.viableSeeds.end());
    return c;
}

void runWatershed(benchmark::State& state, const BmpBuffer& composite, const PositionList& viableSeeds) {
    WatershedGrids grids;
    BmpBuffer view = composite;
    for (auto _ : state) {
        state.PauseTiming();
        view = composite; // painting changes the view; every run starts from the composite
        state.ResumeTiming();
        watershed(view, viableSeeds, grids);
        benchmark::DoNotOptimize(view.data());
    }
    state.counters["seeds"] = static_cast<double>(viableSeeds.size());
}

void BM_WatershedCulture(benchmark::State& state) {
    const Culture c = makeCulture(static_cast<int>(state.range(0)), 2024);
    runWatershed(state, c.composite, c.viableSeeds);
}
BENCHMARK(BM_WatershedCulture)->Arg(150)->Arg(40)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_WatershedNoise(benchmark::State& state) {
    std::mt19937 rng(7);
    BmpBuffer composite(512, 512);
    for (int64_t p = kFirstPixel; p <= composite.length(); ++p)
        composite.at(p) = static_cast<uint8_t>(rng());
    PositionList viableSeeds;
    for (int k = 0; k < 150; ++k)
        viableSeeds.push_back(static_cast<int32_t>(posOf(static_cast<int>(rng() % 512), static_cast<int>(rng() % 512))));
    runWatershed(state, composite, viableSeeds);
}
BENCHMARK(BM_WatershedNoise)->Unit(benchmark::kMillisecond);

// A real picture through loading, the channel chains and the nucleus search.
void BM_WatershedFixture(benchmark::State& state, const std::string& file) {
    Workbench wb;
    if (const std::string error = bench::analyseFixture(wb, file); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    runWatershed(state, wb.images.composite, wb.nuclei.viableSeeds);
}
BENCHMARK_CAPTURE(BM_WatershedFixture, cells_frame1, std::string("setC/cells_frame1.png"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WatershedFixture, plate1_A14_site1, std::string("setA/plate1_A14_site1.png"))
    ->Unit(benchmark::kMillisecond);

} // namespace
