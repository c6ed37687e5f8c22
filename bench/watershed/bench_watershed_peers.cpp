// Our watershed and OpenCV's cv::watershed side by side, in one run, on the same inputs:
// the composite of a real picture after the program's own chains with "Look for nuclei"
// on, and the viable nuclei of that analysis as seeds. OpenCV gets the composite as an
// 8-bit BGR picture (top row first) and each seed's region, as our watershed grows it, as
// one label in a 32-bit marker picture; a pixel in two regions keeps the later label, as
// in ours. Only cv::watershed itself is timed on OpenCV's side (the conversions are made
// once, outside); ours is timed as the program calls it, seed regions and grey levels
// included. scripts/bench prints the ratio of the medians.
#include <benchmark/benchmark.h>

#include "bench/fixture.h"
#include "bench/keep_buffers.h"

#include <opencv2/imgproc.hpp>

#include <map>
#include <string>

#include "analysis/workbench.h"
#include "watershed/watershed.h"

using namespace uptake;

namespace {

const bool kBuffersKept = (uptake::bench::keepPictureBuffers(), true);

struct Inputs {
    BmpBuffer composite;
    PositionList viableSeeds;
    cv::Mat bgr;     // CV_8UC3, 512 x 512
    cv::Mat markers; // CV_32S, 512 x 512, 0 = unknown
    std::string error;
};

Inputs load(const std::string& file) {
    Inputs in;
    Workbench wb;
    in.error = bench::analyseFixture(wb, file);
    if (!in.error.empty())
        return in;
    in.composite = wb.images.composite;
    in.viableSeeds = wb.nuclei.viableSeeds;

    // The buffer is bottom row first, blue, green, red, alpha per pixel.
    in.bgr.create(kWorkingSize, kWorkingSize, CV_8UC3);
    const uint8_t* px = in.composite.data() + kHeaderBytes;
    for (int y = 0; y < kWorkingSize; ++y) {
        const uint8_t* row = px + static_cast<std::ptrdiff_t>(kWorkingSize - 1 - y) * kRowBytes;
        auto* out = in.bgr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < kWorkingSize; ++x)
            out[x] = cv::Vec3b(row[4 * x], row[4 * x + 1], row[4 * x + 2]);
    }

    BmpBuffer work = in.composite;
    SeedRegions regions;
    for (const int32_t p : in.viableSeeds)
        growSeedRegion(work, p, regions);
    in.markers = cv::Mat::zeros(kWorkingSize, kWorkingSize, CV_32S);
    for (std::size_t k = 0; k < regions.size(); ++k) {
        for (const SeedPixel& c : regions[k].pix) {
            const int64_t d = static_cast<int64_t>(c.index) - kFirstPixel;
            const int x = static_cast<int>((d % kRowBytes) / 4);
            const int y = kWorkingSize - 1 - static_cast<int>(d / kRowBytes);
            in.markers.at<int32_t>(y, x) = static_cast<int32_t>(k + 1);
        }
    }
    return in;
}

const Inputs& inputs(const std::string& file) {
    static std::map<std::string, Inputs> cache;
    auto it = cache.find(file);
    if (it == cache.end())
        it = cache.emplace(file, load(file)).first;
    return it->second;
}

void BM_PeerWatershed_Ours(benchmark::State& state, const std::string& file) {
    const Inputs& in = inputs(file);
    if (!in.error.empty()) {
        state.SkipWithError(in.error.c_str());
        return;
    }
    WatershedGrids grids;
    BmpBuffer view = in.composite;
    for (auto _ : state) {
        state.PauseTiming();
        view = in.composite; // painting changes the view; every run starts from the composite
        state.ResumeTiming();
        watershed(view, in.viableSeeds, grids);
        benchmark::DoNotOptimize(view.data());
    }
    state.counters["seeds"] = static_cast<double>(in.viableSeeds.size());
}

void BM_PeerWatershed_OpenCV(benchmark::State& state, const std::string& file) {
    const Inputs& in = inputs(file);
    if (!in.error.empty()) {
        state.SkipWithError(in.error.c_str());
        return;
    }
    cv::setNumThreads(1); // ours runs on one thread
    cv::Mat markers;
    for (auto _ : state) {
        state.PauseTiming();
        in.markers.copyTo(markers); // the flooding writes into the markers
        state.ResumeTiming();
        cv::watershed(in.bgr, markers);
        benchmark::DoNotOptimize(markers.data);
    }
    state.counters["seeds"] = static_cast<double>(in.viableSeeds.size());
}

BENCHMARK_CAPTURE(BM_PeerWatershed_Ours, cells_frame1, std::string("setC/cells_frame1.png"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeerWatershed_OpenCV, cells_frame1, std::string("setC/cells_frame1.png"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeerWatershed_Ours, plate1_A14_site1, std::string("setA/plate1_A14_site1.png"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeerWatershed_OpenCV, plate1_A14_site1, std::string("setA/plate1_A14_site1.png"))
    ->Unit(benchmark::kMillisecond);

} // namespace
