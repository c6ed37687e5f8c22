// The batch command's workbook path: a folder of synthetic cultures analysed on two
// threads and written to a workbook, in-process through the same runBatch as the command.
//
//   bench_batch [benchmark options]
//   bench_batch --write-pictures DIR N   writes the N synthetic pictures into DIR and ends
//                                         (for measuring the command's peak memory)
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "bench/keep_buffers.h"
#include "cli/batch.h"

namespace {

// A 512 x 512 culture with the picture's own seed: dim noise, about forty cells, each a
// green body round a blue nucleus, red a fraction of green as in the real frames.
QImage syntheticCulture(unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> r(512 * 512), g(512 * 512), b(512 * 512);
    std::uniform_int_distribution<int> noise(0, 12);
    for (std::size_t i = 0; i < g.size(); ++i) {
        g[i] = static_cast<uint8_t>(noise(rng));
        b[i] = static_cast<uint8_t>(noise(rng));
    }
    std::uniform_int_distribution<int> pos(0, 511), body(14, 30), nucleus(6, 13), level(120, 230);
    const int cells = 30 + static_cast<int>(rng() % 20);
    for (int c = 0; c < cells; ++c) {
        const int cx = pos(rng), cy = pos(rng), rb = body(rng), rn = nucleus(rng);
        const int green = level(rng), blue = level(rng);
        for (int y = std::max(0, cy - rb); y <= std::min(511, cy + rb); ++y)
            for (int x = std::max(0, cx - rb); x <= std::min(511, cx + rb); ++x) {
                const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                const std::size_t i = static_cast<std::size_t>(y) * 512 + x;
                if (d2 <= rb * rb)
                    g[i] = static_cast<uint8_t>(std::max<int>(g[i], green - d2 / (rb + 1)));
                if (d2 <= rn * rn)
                    b[i] = static_cast<uint8_t>(blue);
            }
    }
    const double k = 0.3 + 0.05 * (seed % 10);
    QImage img(512, 512, QImage::Format_RGB888);
    for (int y = 0; y < 512; ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < 512; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * 512 + x;
            line[3 * x] = static_cast<uchar>(k * g[i] + 0.5);
            line[3 * x + 1] = g[i];
            line[3 * x + 2] = b[i];
        }
    }
    return img;
}

bool writePictures(const QString& dir, int n) {
    if (!QDir().mkpath(dir))
        return false;
    for (int i = 0; i < n; ++i)
        if (!syntheticCulture(static_cast<unsigned>(i)).save(dir + QString("/culture%1.png").arg(i, 4, 10, QLatin1Char('0')),
                                                             "PNG"))
            return false;
    return true;
}

QString cultureFolder(int n) {
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    auto& dir = folders[n];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        writePictures(dir->path(), n);
    }
    return dir->path();
}

// uptake-batch FOLDER --xlsx FILE --jobs J, in-process.
void BM_BatchToWorkbook(benchmark::State& state) {
    const int pictures = static_cast<int>(state.range(0));
    const QString folder = cultureFolder(pictures);
    QTemporaryDir out;
    int run = 0;
    for (auto _ : state) {
        uptake::BatchOptions o;
        o.inputs = {folder.toStdString()};
        o.xlsx = out.path().toStdString() + "/run" + std::to_string(run++) + ".xlsx";
        o.jobs = static_cast<unsigned>(state.range(1));
        std::ostringstream sink;
        if (uptake::runBatch(o, sink, sink) != 0)
            state.SkipWithError(("the batch run failed: " + sink.str()).c_str());
        state.PauseTiming();
        std::remove(o.xlsx.c_str());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * pictures);
}
BENCHMARK(BM_BatchToWorkbook)
    ->ArgNames({"pictures", "jobs"})
    ->Args({100, 1})
    ->Args({100, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // The image plugins are found through the application object.
    QCoreApplication app(argc, argv);
    uptake::bench::keepPictureBuffers(); // as uptake-batch does
    if (argc == 4 && std::string(argv[1]) == "--write-pictures") {
        if (!writePictures(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]))) {
            std::cerr << "cannot write the pictures into " << argv[2] << '\n';
            return 1;
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
