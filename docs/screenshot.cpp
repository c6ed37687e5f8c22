// Renders the window with a picture opened and analysed into a PNG, for the README:
//   uptake-screenshot PICTURE OUT.png
#include <QApplication>
#include <QScreen>

#include "app/tform1.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    QApplication app(argc, argv);
    TForm1 form;
    form.show();
    form.handle([&] { form.OpenFile(QString::fromLocal8Bit(argv[1])); });
    form.CheckBox13->setChecked(true);
    app.processEvents();
    return form.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
