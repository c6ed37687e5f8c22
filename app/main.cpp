#include <malloc.h>

#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "app/tform1.h"

int main(int argc, char** argv) {
    // Asked for the version, the window is not needed, nor a display to put it on.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Uptake %s\n", UPTAKE_VERSION);
            return 0;
        }
    // Every step works on whole 1 MB picture buffers. Left to the C library's defaults each
    // would be a mapping of its own, handed back when freed and faulted in page by page at
    // the next use, which costs more than the analysis itself: buffers up to 16 MB come from
    // the heap, and up to 64 MB of free heap stays mapped.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    QApplication app(argc, argv);
    TForm1 Form1;
    Form1.show();
    // A picture handed over by the desktop ("uptake %f") opens as if chosen in the Open
    // dialog; Qt has already taken its own options out of the arguments.
    const QStringList args = QApplication::arguments();
    if (args.size() == 2) {
        const QString chosen = QFileInfo(args.at(1)).absoluteFilePath();
        Form1.handle([&] { Form1.OpenFile(chosen); });
    }
    return app.exec();
}
