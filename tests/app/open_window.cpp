// Opens a picture and its folder in the window, as the Open dialog does, and prints how
// long the window took until its rows were ready: the driver of scripts/load-window.
//   uptake-open-window PICTURE [SCREENSHOT.png | --export]
// Run it under QT_QPA_PLATFORM=offscreen. With SCREENSHOT the window is saved as a PNG
// once the rows are ready, to compare its looks between two builds. With --export it then
// clicks "All to Excel" (every row analysed and the workbook written beside the pictures)
// and prints how long that took and where the workbook went.
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstring>

#include "app/tform1.h"
#include "bench/keep_buffers.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: uptake-open-window PICTURE [SCREENSHOT.png | --export]\n");
        return 2;
    }
    uptake::bench::keepPictureBuffers(); // as the window's own main does
    QApplication app(argc, argv);
    TForm1 form;
    QStringList errors;
    form.errorBox = [&errors](const QString& message, const QString& detail) { errors << message + ' ' + detail; };
    form.show();
    QApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    form.handle([&] { form.OpenFile(QString::fromLocal8Bit(argv[1])); });
    QApplication::processEvents(); // the layout and painting of the rows in view
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;

    std::printf("rows: %zu\nready after: %.3f s\n", form.elements.size(), seconds);
    const bool exporting = argc == 3 && std::strcmp(argv[2], "--export") == 0;
    if (exporting) {
        QString written;
        form.openWorkbook = [&written](const QString& path) { written = path; };
        timer.restart();
        form.handle([&] { form.Button1Click(); });
        std::printf("exported after: %.3f s\nworkbook: %s\n", static_cast<double>(timer.nsecsElapsed()) / 1e9,
                    qPrintable(written));
        if (written.isEmpty())
            errors << QStringLiteral("no workbook was written");
    }
    // After the export, so that a box it raised is told as well.
    for (const QString& e : errors)
        std::fprintf(stderr, "error box: %s\n", qPrintable(e));
    if (argc == 3 && !exporting && !form.grab().save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return errors.isEmpty() ? 0 : 1;
}
