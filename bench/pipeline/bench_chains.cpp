// One change of a settings control at the working size: the red bar runs table, curve,
// rendering and composite (adjustRED); a blue bar runs the blue chain, the whole green
// chain and the composite twice (adjustBLUE without the nucleus search). Run over a
// synthetic culture picture and over real fixtures decoded by the program's own loader.
#include <benchmark/benchmark.h>

#include "bench/keep_buffers.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "analysis/workbench.h"
#include "pipeline/render.h"
#include "pipeline/transfer.h"

namespace uptake {
namespace {

// The programs keep freed picture buffers from start-up on; so do the benchmarks.
const bool kBuffersKept = (uptake::bench::keepPictureBuffers(), true);

// A 512 x 512 culture: dark noisy background, round nuclei in blue, larger cell bodies
// with thin neurites in green, and a red sugar signal that follows the green loosely.
BmpBuffer syntheticCulture() {
    constexpr int N = kWorkingSize;
    BmpBuffer b(N, N);
    std::mt19937 rng(512);
    std::normal_distribution<double> noise(0.0, 4.0);
    std::vector<double> red(N * N), green(N * N), blue(N * N);
    std::uniform_real_distribution<double> pos(0.0, N), unit(0.0, 1.0);
    for (int cell = 0; cell < 60; ++cell) {
        const double cx = pos(rng), cy = pos(rng);
        const double rn = 6 + 6 * unit(rng), rb = rn * (1.8 + unit(rng));
        const double bright = 120 + 120 * unit(rng);
        for (int y = std::max(0, int(cy - rb - 1)); y < std::min(N, int(cy + rb + 2)); ++y)
            for (int x = std::max(0, int(cx - rb - 1)); x < std::min(N, int(cx + rb + 2)); ++x) {
                const double d = std::hypot(x - cx, y - cy);
                if (d < rn)
                    blue[y * N + x] = std::max(blue[y * N + x], bright * (1 - 0.3 * d / rn));
                if (d < rb)
                    green[y * N + x] = std::max(green[y * N + x], 0.7 * bright * (1 - 0.5 * d / rb));
            }
        // A neurite: a faint line wandering away from the body.
        double x = cx, y = cy, a = unit(rng) * 6.283;
        for (int step = 0; step < 150; ++step) {
            a += (unit(rng) - 0.5) * 0.4;
            x += std::cos(a), y += std::sin(a);
            if (x < 0 || y < 0 || x >= N || y >= N)
                break;
            green[int(y) * N + int(x)] = std::max(green[int(y) * N + int(x)], 60.0);
        }
    }
    for (int i = 0; i < N * N; ++i)
        red[i] = 0.5 * green[i] * unit(rng);
    auto clampByte = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); };
    for (int r = 0; r < N; ++r)
        for (int x = 0; x < N; ++x) {
            const int i = (N - 1 - r) * N + x;
            const int64_t p = b.pixelPosition(x, r);
            b.at(p) = clampByte(10 + blue[i] + noise(rng));
            b.at(p + 1) = clampByte(8 + green[i] + noise(rng));
            b.at(p + 2) = clampByte(6 + red[i] + noise(rng));
            b.at(p + 3) = 255;
        }
    return b;
}

const char* const kFixtures[] = {"odd/examplehuman_rgba.png", "setC/cells_frame2.png",
                                 "neurons/mouse_primary_neuron.png"};

// Arg 0: the synthetic culture; arg 1..: the fixtures above.
bool load(Workbench& wb, const Settings& s, int which, benchmark::State& state) {
    try {
        if (which == 0) {
            wb.analysePicture(syntheticCulture(), s, nullptr);
            state.SetLabel("synthetic 512x512");
        } else {
            const std::string name = kFixtures[which - 1];
            wb.analyseFile(std::string(UPTAKE_FIXTURES) + "/" + name, s, nullptr);
            state.SetLabel(name);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return false;
    }
    return true;
}

// The red bar moves between two positions, so every run renders a different display.
void BM_RedBarChange(benchmark::State& state) {
    Settings s;
    Workbench wb;
    if (!load(wb, s, static_cast<int>(state.range(0)), state))
        return;
    int i = 0;
    for (auto _ : state) {
        s.red.black = (i++ & 1) ? 10 : 11;
        wb.renderRed(s);
        benchmark::DoNotOptimize(wb.images.composite.data());
    }
}
BENCHMARK(BM_RedBarChange)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_BlueBarChange(benchmark::State& state) {
    Settings s;
    s.lookForNuclei = false;
    Workbench wb;
    if (!load(wb, s, static_cast<int>(state.range(0)), state))
        return;
    int i = 0;
    for (auto _ : state) {
        s.blue.black = (i++ & 1) ? 20 : 21;
        wb.renderBlue(s, nullptr);
        benchmark::DoNotOptimize(wb.images.composite.data());
    }
}
BENCHMARK(BM_BlueBarChange)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The pieces of a chain, to see where its time goes.
void BM_TableAndCurve(benchmark::State& state) {
    const CurveSettings c = Settings{}.green;
    Canvas img;
    for (auto _ : state) {
        const TransferTable tt = transferTable(c);
        drawCurve(img, tt, c.black, c.full);
        benchmark::DoNotOptimize(img.pixels.data());
    }
}
BENCHMARK(BM_TableAndCurve)->Unit(benchmark::kMicrosecond);

void BM_RenderChannel(benchmark::State& state) {
    const BmpBuffer raw = syntheticCulture();
    const TransferTable tt = transferTable(Settings{}.red);
    BmpBuffer display = raw;
    for (auto _ : state) {
        renderChannel(raw, tt, Channel::Red, display);
        benchmark::DoNotOptimize(display.data());
    }
}
BENCHMARK(BM_RenderChannel)->Unit(benchmark::kMicrosecond);

void BM_MakeCombi(benchmark::State& state) {
    const BmpBuffer pic = syntheticCulture();
    BmpBuffer composite = pic;
    for (auto _ : state) {
        combineDisplays(pic, pic, pic, composite);
        benchmark::DoNotOptimize(composite.data());
    }
}
BENCHMARK(BM_MakeCombi)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace uptake
