#pragma once
// Helpers of the window tests. A helper that can fail returns false instead of checking
// on its own: a QVERIFY inside a helper returns only from the helper, and the test slot
// would go on (and could block on a modal box). Call them as QVERIFY(helper(...)).
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

namespace uptake::testing {

inline const QString kFixtures = QStringLiteral(UPTAKE_FIXTURES);

// Copies of real pictures under the names given, taken in turn from sources (paths
// below the fixture folder). False, with a warning naming the file, when a copy fails.
[[nodiscard]] inline bool fillFolder(const QString& dir, const QStringList& names,
                                     const QStringList& sources = {QStringLiteral("setC/cells_frame1.png")}) {
    for (int i = 0; i < names.size(); ++i) {
        const QString from = kFixtures + "/" + sources[i % sources.size()];
        if (!QFile::copy(from, dir + "/" + names[i])) {
            qWarning("cannot copy %s to %s", qPrintable(from), qPrintable(dir + "/" + names[i]));
            return false;
        }
    }
    return true;
}

// Answers the next modal box that opens: a file dialog gets text typed into its name box
// (or is cancelled when text is empty), a message box is read and closed. A file dialog
// without its name box is cancelled and recorded in problem, so nothing blocks.
class ModalDriver : public QObject {
public:
    QString typed;
    bool cancel = false;
    QString seenTitle, seenText;
    bool sawFileDialog = false;
    QString seenDirectory; // the folder the file dialog started in
    QString problem;

    void arm() {
        auto* timer = new QTimer(this);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            QWidget* w = QApplication::activeModalWidget();
            if (auto* d = qobject_cast<QFileDialog*>(w)) {
                sawFileDialog = true;
                seenDirectory = d->directory().absolutePath();
                timer->stop();
                auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (cancel || !edit) {
                    if (!edit)
                        problem = QStringLiteral("the file dialog has no file-name box");
                    d->reject();
                    return;
                }
                edit->setText(typed);
                QTest::keyClick(edit, Qt::Key_Return);
            } else if (auto* m = qobject_cast<QMessageBox*>(w)) {
                timer->stop();
                seenTitle = m->windowTitle();
                seenText = m->text();
                m->accept();
            }
        });
        timer->start();
    }
};

} // namespace uptake::testing
