// The window's result rows: opening a folder of many pictures gives controls to the rows
// near the view only (the others get theirs as they scroll into it), then loads the
// chosen picture, so the time hardly grows with the folder.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <random>

#include "app/tform1.h"
#include "bench/keep_buffers.h"

namespace {

// A folder of n small PNG pictures (16 x 16, random colours, fixed seed), made once per
// size for the whole run.
QString pictureFolder(int n) {
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    auto& dir = folders[n];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        std::mt19937 rng(7);
        for (int i = 0; i < n; ++i) {
            QImage img(16, 16, QImage::Format_RGB32);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    img.setPixel(x, y, rng() & 0xFFFFFF);
            img.save(dir->path() + QString("/p%1.png").arg(i, 4, 10, QLatin1Char('0')), "PNG");
        }
    }
    return dir->path();
}

// OpenFile on a fresh window: listing, row building, loading the first picture and the
// events that follow (layout and painting of the rows in view). Making and closing the
// window are not timed.
void BM_OpenFolderBuildsRows(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const QString first = pictureFolder(n) + "/p0000.png";
    for (auto _ : state) {
        state.PauseTiming();
        auto form = std::make_unique<TForm1>();
        form->show();
        QApplication::processEvents();
        state.ResumeTiming();

        form->handle([&] { form->OpenFile(first); });
        QApplication::processEvents();

        state.PauseTiming();
        if (form->elements.size() != static_cast<std::size_t>(n))
            state.SkipWithError("not every picture got a row");
        form.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_OpenFolderBuildsRows)->Arg(100)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // No display is needed: Qt's offscreen platform renders into memory.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    uptake::bench::keepPictureBuffers(); // as the window does
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
