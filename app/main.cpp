#include <QApplication>
#include <QFileInfo>
#include <QStringList>

#include "app/tform1.h"
#include "pipeline/memory.h"

int main(int argc, char** argv) {
    uptake::keepPictureBuffers();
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
