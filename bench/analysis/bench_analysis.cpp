// Nucleus search, neurite masking and pixel counts on prepared displays.
#include <benchmark/benchmark.h>

#include "bench/keep_buffers.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "analysis/counts.h"
#include "analysis/masking.h"
#include "analysis/nuclei.h"
#include "analysis/workbench.h"

namespace {

// The programs keep freed picture buffers from start-up on; so do the benchmarks.
const bool kBuffersKept = (uptake::bench::keepPictureBuffers(), true);

using namespace uptake;

int64_t px(int x, int r) { return kFirstPixel + kRowBytes * r + 4 * static_cast<int64_t>(x); }

void put(BmpBuffer& b, int x, int r, int lane, int v) {
    if (x < 0 || x >= kWorkingSize || r < 0 || r >= kWorkingSize)
        return;
    uint8_t& byte = b.at(px(x, r) + lane);
    byte = static_cast<uint8_t>(std::max<int>(byte, std::clamp(v, 0, 255)));
}

// About 150 nuclei of radius 9 to 14 (250 to 600 pixels) in blue, each with a green cell
// body round it and two or three branching neurites in green; red sugar signal in the
// cell bodies and along part of the neurites. Displays and raw channels alike.
Workbench culture(uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Workbench wb;
    wb.pixelOffset = kHeaderBytes;
    ImageSet& im = wb.images;
    for (BmpBuffer* b : {&im.redDisplay, &im.greenDisplay, &im.blueDisplay, &im.composite, &im.rawRed, &im.rawGreen, &im.rawBlue,
                         &im.picture})
        *b = BmpBuffer(kWorkingSize, kWorkingSize);
    for (int n = 0; n < 150; ++n) {
        const int cx = static_cast<int>(u(gen) * 512), cy = static_cast<int>(u(gen) * 512);
        const double radius = 9 + u(gen) * 5;
        for (int dy = -20; dy <= 20; ++dy)
            for (int dx = -20; dx <= 20; ++dx) {
                const double d = std::hypot(dx, dy);
                if (d <= radius)
                    put(im.blueDisplay, cx + dx, cy + dy, 0, 120 + static_cast<int>(u(gen) * 135));
                if (d <= radius + 6) {
                    put(im.greenDisplay, cx + dx, cy + dy, 1, 90 + static_cast<int>(u(gen) * 100));
                    put(im.redDisplay, cx + dx, cy + dy, 2, u(gen) < 0.6 ? 60 + static_cast<int>(u(gen) * 150) : 0);
                }
            }
        // Neurites: random walks that fork now and then.
        struct Tip {
            double x, y, angle;
            int length;
        };
        std::vector<Tip> tips;
        const int count = 2 + static_cast<int>(u(gen) * 2);
        for (int k = 0; k < count; ++k)
            tips.push_back({double(cx), double(cy), u(gen) * 6.2832, 40 + static_cast<int>(u(gen) * 80)});
        while (!tips.empty()) {
            Tip t = tips.back();
            tips.pop_back();
            for (int step = 0; step < t.length; ++step) {
                t.angle += (u(gen) - 0.5) * 0.4;
                t.x += std::cos(t.angle);
                t.y += std::sin(t.angle);
                const int x = static_cast<int>(t.x), y = static_cast<int>(t.y);
                put(im.greenDisplay, x, y, 1, 60 + static_cast<int>(u(gen) * 80));
                put(im.greenDisplay, x + 1, y, 1, 40);
                if (u(gen) < 0.3)
                    put(im.redDisplay, x, y, 2, 30 + static_cast<int>(u(gen) * 100));
                if (u(gen) < 0.02 && t.length > 20)
                    tips.push_back({t.x, t.y, t.angle + 0.8, t.length / 2});
            }
        }
    }
    im.rawRed = im.redDisplay; // raw channels: the displays before any blanking
    im.rawGreen = im.greenDisplay;
    im.rawBlue = im.blueDisplay;
    return wb;
}

Workbench allForeground() {
    Workbench wb = culture(1);
    for (BmpBuffer* b : {&wb.images.blueDisplay, &wb.images.greenDisplay, &wb.images.redDisplay})
        for (int64_t p = kFirstPixel; p <= b->length(); p += 4)
            b->at(p) = b->at(p + 1) = b->at(p + 2) = 255;
    return wb;
}

Settings startSettings(int nucMax = 8192) {
    Settings s;
    s.lookForNuclei = true;
    s.nucMax = nucMax;
    return s;
}

// LookForNucs on prepared displays: search, recolouring, masking and counts. The
// displays are put back between runs, outside the timing.
void runLookForNucs(benchmark::State& state, const Workbench& prepared, const Settings& s) {
    Workbench wb = prepared;
    Figures row;
    for (auto _ : state) {
        state.PauseTiming();
        wb.images.redDisplay = prepared.images.redDisplay;
        wb.images.greenDisplay = prepared.images.greenDisplay;
        wb.images.blueDisplay = prepared.images.blueDisplay;
        state.ResumeTiming();
        wb.searchNuclei(s, &row);
        benchmark::DoNotOptimize(row);
    }
    state.counters["viable"] = static_cast<double>(wb.nuclei.viableSeeds.size());
    state.counters["small"] = static_cast<double>(wb.nuclei.smallSeeds.size());
    state.counters["nuccount"] = wb.nuclei.viableEstimate;
}

void BM_LookForNucs_Culture(benchmark::State& state) {
    static const Workbench wb = culture(7);
    runLookForNucs(state, wb, startSettings());
}
BENCHMARK(BM_LookForNucs_Culture)->Unit(benchmark::kMillisecond);

// One viable area of 262,144 pixels: the largest fill, list and masking there are.
void BM_LookForNucs_AllForeground(benchmark::State& state) {
    static const Workbench wb = allForeground();
    runLookForNucs(state, wb, startSettings(262144));
}
BENCHMARK(BM_LookForNucs_AllForeground)->Unit(benchmark::kMillisecond);

// The search and its recolouring as the blue chain runs them, on a copy of the display
// made in memory kept from the last run.
void BM_SearchNuclei_Culture(benchmark::State& state) {
    static const Workbench wb = culture(7);
    BmpBuffer work;
    for (auto _ : state) {
        NucleusSearch r = findAndColourNuclei(wb.images.blueDisplay, work, kHeaderBytes, 90, 420, 8192);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SearchNuclei_Culture)->Unit(benchmark::kMicrosecond);

void BM_Masking_Culture(benchmark::State& state) {
    static const Workbench wb = culture(7);
    BmpBuffer blue = wb.images.blueDisplay;
    const NucleusSearch nuc = findNuclei(blue, kHeaderBytes, 90, 420, 8192);
    BmpBuffer green, redBlanked;
    for (auto _ : state) {
        state.PauseTiming();
        green = wb.images.greenDisplay;
        redBlanked = wb.images.redDisplay;
        state.ResumeTiming();
        blankNucleusRings(green, redBlanked, nuc.viablePixels, nuc.smallPixels, 5, true, kHeaderBytes);
        benchmark::DoNotOptimize(green.data());
    }
    int64_t blanked = 0;
    for (int64_t p = kFirstPixel + 1; p <= green.length(); p += 4)
        blanked += green.at(p) == 0 && wb.images.greenDisplay.at(p) != 0;
    state.counters["blanked"] = static_cast<double>(blanked);
}
BENCHMARK(BM_Masking_Culture)->Unit(benchmark::kMicrosecond);

void BM_Counts_Culture(benchmark::State& state) {
    static const Workbench wb = culture(7);
    const ImageSet& im = wb.images;
    for (auto _ : state) {
        PixelCounts c = tallyPixels(im.redDisplay, im.greenDisplay, im.rawGreen, im.rawRed, 4, kHeaderBytes);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_Counts_Culture)->Unit(benchmark::kMicrosecond);

} // namespace

// A blue-bar change with "Look for nuclei" checked: blue and green chains, the composite
// twice, then search, masking and counts.
void runBlueChain(benchmark::State& state, Workbench wb, const Settings& s) {
    Figures row;
    for (auto _ : state) {
        wb.renderBlue(s, &row);
        benchmark::DoNotOptimize(row);
    }
    state.counters["viable"] = static_cast<double>(wb.nuclei.viableSeeds.size());
}

void BM_BlueChainWithAnalysis_Culture(benchmark::State& state) {
    Workbench wb = culture(7);
    Settings s = startSettings();
    s.blue = {20, 255, false, false, false, false}; // keeps the synthetic nuclei as drawn
    runBlueChain(state, wb, s);
}
BENCHMARK(BM_BlueChainWithAnalysis_Culture)->Unit(benchmark::kMillisecond);

const char* const kFixturePictures[] = {"odd/examplehuman_rgba.png", "setC/cells_frame2.png",
                                        "neurons/mouse_primary_neuron.png", "setA/plate1_A14_site1.png"};

void BM_BlueChainWithAnalysis_Fixture(benchmark::State& state) {
    Workbench wb;
    const Settings s = startSettings();
    wb.analyseFile(std::string(UPTAKE_FIXTURES "/") + kFixturePictures[state.range(0)], s, nullptr);
    state.SetLabel(kFixturePictures[state.range(0)]);
    runBlueChain(state, wb, s);
}
BENCHMARK(BM_BlueChainWithAnalysis_Fixture)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The whole of "Do it" but the composite file: PNG decoding, working size, separation,
// the three chains, search, masking and counts.
void BM_LoadAndAnalysePng(benchmark::State& state) {
    const std::string path = std::string(UPTAKE_FIXTURES "/") + kFixturePictures[state.range(0)];
    const Settings s = startSettings();
    Workbench wb;
    Figures row;
    for (auto _ : state) {
        wb.analyseFile(path, s, &row);
        benchmark::DoNotOptimize(row);
    }
    state.SetLabel(kFixturePictures[state.range(0)]);
}
BENCHMARK(BM_LoadAndAnalysePng)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
