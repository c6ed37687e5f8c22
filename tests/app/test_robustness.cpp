// The window with awkward folders: many pictures, odd names, files that vanish and
// composite files that cannot be written.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <unistd.h>

#include "../report/report_test_util.h"
#include "app/tform1.h"

namespace {

// The one real picture these tests use: every folder gets copies of it, hard links to it, or empty
// files that are only listed and never loaded.
const QString kPicture = QStringLiteral(UPTAKE_FIXTURES "/setC/cells_frame1.png");

// Copies the bytes from offset 54 to the end, so two composites are compared on those bytes alone.
std::vector<uint8_t> pixelBytes(const uptake::BmpBuffer& b) {
    return std::vector<uint8_t>(b.bytes().begin() + 54, b.bytes().end());
}

} // namespace

// Drives one TForm1 per slot through OpenFile, clicks and scrolling, with its error boxes
// collected into a list instead of shown, on folders with many rows, odd names, a vanished picture
// or a blocked composite path.
class TestRobustness : public QObject {
    Q_OBJECT

private slots:
    void thousandPicturesBuildSortedRows() {
        QTemporaryDir dir;
        // Created from p999 down to p0, so the sorted rows cannot come from the order in which the
        // files were made.
        for (int i = 999; i >= 0; --i) {
            QFile f(dir.path() + QStringLiteral("/p%1.png").arg(i)); // empty files: only listed
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // Only p500 holds real pixels: it is the file opened and loaded, and the 999 empty files
        // are only listed.
        QVERIFY(QFile::remove(dir.path() + "/p500.png"));
        QVERIFY(QFile::copy(kPicture, dir.path() + "/p500.png"));
        TForm1 form;
        QStringList errors;
        form.errorBox = [&](const QString& m, const QString&) { errors << m; };
        form.show();
        QElapsedTimer timer;
        timer.start();
        form.handle([&] { form.OpenFile(dir.path() + "/p500.png"); });
        qInfo() << "1000 rows opened in" << timer.elapsed() << "ms";
        QCOMPARE(errors, QStringList());
        QCOMPARE(form.elements.size(), std::size_t(1000));
        // Names are sorted by code units: "p1.png" comes before "p10.png" because '.' (0x2E) is
        // below '0' (0x30).
        QCOMPARE(form.files[0], std::string("p0.png"));
        QCOMPARE(form.files[1], std::string("p1.png"));
        QCOMPARE(form.files[2], std::string("p10.png")); // code-unit order, not numeric
        QCOMPARE(form.files[999], std::string("p999.png"));
        // Each row is 125 pixels high and 10 more are added, so 1000 rows give 125010.
        QCOMPARE(form.Panel13->height(), 1000 * 125 + 10);
        QCOMPARE(form.windowTitle(), QStringLiteral("p500.png"));
        // The opened row is scrolled to current * 125 + 5, the same formula the later test uses to
        // bring row 1500 into view.
        QCOMPARE(form.ScrollBox1->verticalScrollBar()->value(), form.current * 125 + 5);
    }

    // Thousands of rows: only those near the view have controls, and a row keeps what it
    // shows (its Activate state, figures and bold caption) while its controls serve
    // other rows. The keys, "Do it" and the workbook's rows reach every row.
    void rowsOutOfViewKeepWhatTheyShow() {
        QTemporaryDir dir;
        // 3000 rows, far more than the fewer than 40 that may hold controls at once, so controls
        // must pass from row to row while scrolling.
        constexpr int n = 3000;
        auto name = [](int j) { return QStringLiteral("p%1.png").arg(j, 4, 10, QLatin1Char('0')); };
        QVERIFY(QFile::copy(kPicture, dir.path() + "/" + name(0)));
        for (int j = 1; j < n; ++j) // links, not copies: one picture's bytes on the disk
            QVERIFY(::link(QFile::encodeName(dir.path() + "/" + name(0)).constData(),
                           QFile::encodeName(dir.path() + "/" + name(j)).constData()) == 0);
        TForm1 form;
        QStringList errors;
        form.errorBox = [&](const QString& m, const QString&) { errors << m; };
        form.show();
        form.handle([&] { form.OpenFile(dir.path() + "/" + name(0)); });
        QCOMPARE(form.elements.size(), std::size_t(n));
        QCOMPARE(form.results.size(), std::size_t(n));
        QCOMPARE(form.Panel13->height(), n * 125 + 10);
        // Counts the rows that hold controls at this moment, which are the rows with a non-null
        // BG.
        auto rowsWithControls = [&form] {
            return std::count_if(form.elements.begin(), form.elements.end(),
                                 [](const graphelement& e) { return e.BG != nullptr; });
        };
        QVERIFY2(rowsWithControls() < 40, qPrintable(QString::number(rowsWithControls())));
        // Every row with controls shows its own file, Activate state, figures and caption
        // weight, whichever row its controls served before.
        auto rowsShowTheirResults = [&form] {
            // For each row that holds controls, its caption, Activate and Inactivate boxes, bold
            // caption, panel text and tooltip must all match results[j]; only shownRow() may be
            // bold.
            for (std::size_t j = 0; j < form.elements.size(); ++j) {
                const graphelement& e = form.elements[j];
                if (!e.BG)
                    continue;
                const uptake::PictureResult& r = form.results[j];
                const bool same = e.BG->title().toStdString() == r.file && e.act->isChecked() == r.active &&
                                  e.inact->isChecked() != r.active &&
                                  e.BG->font().bold() == (static_cast<int>(j) == form.shownRow()) &&
                                  e.nuctxt->text() == TForm1::panelText(r.figures, uptake::Figure::ViableNuclei) &&
                                  e.alivenuctxt->toolTip().toStdString() ==
                                      figureText(r.figures, uptake::Figure::PercentViable);
                if (!same) {
                    qWarning("row %zu shows another row's state", j);
                    return false;
                }
            }
            return true;
        };

        // The last row, scrolled to: its "Do it" loads its picture, whose figures it shows.
        QScrollBar* bar = form.ScrollBox1->verticalScrollBar();
        // Scrolling to the end gives the last row controls, so its "Do it" button exists and can
        // be clicked.
        bar->setValue(bar->maximum());
        QVERIFY(form.elements[n - 1].doit);
        QTest::mouseClick(form.elements[n - 1].doit, Qt::LeftButton);
        QCOMPARE(form.current, n - 1);
        QCOMPARE(form.shownRow(), n - 1);
        QCOMPARE(form.windowTitle(), name(n - 1));
        QVERIFY(form.results[n - 1].snapshot);
        // Checking the box fills the figures of the row on show; the text is kept to check that it
        // comes back once the row returns to view.
        form.CheckBox13->setChecked(true);
        const QString viable = form.elements[n - 1].nuctxt->text();
        QVERIFY(!viable.isEmpty());

        // Row 1500 set inactive, then out of view: its controls go to other rows.
        const int inactive = 1500;
        // 1500 * 125 + 5 = 187505 brings row 1500 into view, so its Inactivate box exists to be
        // clicked.
        bar->setValue(inactive * 125 + 5);
        QTest::mouseClick(form.elements[inactive].inact, Qt::LeftButton);
        QVERIFY(form.elements[inactive].inact->isChecked());
        // Back at the top, rows 1500 and 2999 lose their controls while their state must stay in
        // results.
        bar->setValue(0);
        QVERIFY(!form.elements[inactive].BG);
        QVERIFY(!form.elements[n - 1].BG);
        QVERIFY(rowsWithControls() < 40);
        QVERIFY(rowsShowTheirResults());

        // Back in view, each row shows its own state again.
        bar->setValue(inactive * 125 + 5);
        QVERIFY(form.elements[inactive].inact->isChecked());
        QVERIFY(!form.elements[inactive].act->isChecked());
        QVERIFY(rowsShowTheirResults());
        bar->setValue(bar->maximum());
        QCOMPARE(form.elements[n - 1].nuctxt->text(), viable);
        QVERIFY(form.elements[n - 1].BG->font().bold());
        QVERIFY(rowsShowTheirResults());

        // Ctrl+Page Down from the row before it, with the list scrolled far away, steps
        // over the inactive row to the one after it.
        form.handle([&] { form.doItOnRow(inactive - 1); });
        // Row 1501 has no controls when NextRow1 fires, so the step must find it, and skip row
        // 1500, from the stored state alone.
        bar->setValue(0);
        QVERIFY(!form.elements[inactive + 1].BG);
        form.NextRow1->trigger();
        QCOMPARE(form.current, inactive + 1);
        QCOMPARE(form.windowTitle(), name(inactive + 1));
        QVERIFY(form.elements[inactive + 1].BG->font().bold());
        QVERIFY(rowsShowTheirResults());

        // The workbook rows cover all 3000 rows, whether or not they have controls; only row 1500
        // is inactive.
        const std::vector<uptake::PictureResult> rows = form.workbookRows();
        QCOMPARE(rows.size(), std::size_t(n));
        for (int j : {0, inactive - 1, inactive, inactive + 1, n - 1}) {
            QCOMPARE(rows[j].file, name(j).toStdString());
            QCOMPARE(rows[j].active, j != inactive);
        }
        QCOMPARE(errors, QStringList());
    }

    void oddNamesWorkFromListingToWorkbook() {
        QTemporaryDir dir;
        // "x/y.png" cannot be a file name, so it is skipped and the folder holds three pictures.
        const QStringList names = {"with space.png", QStringLiteral("Zellkultur \u00fc\u00e9.png"), "a[1]:b*c?.png",
                                   "x/y.png"};
        for (const QString& n : names)
            if (!n.contains('/'))
                QVERIFY(QFile::copy(kPicture, dir.path() + "/" + n));
        TForm1 form;
        QStringList errors, opened;
        form.errorBox = [&](const QString& m, const QString& d) { errors << m + " / " + d; };
        form.openWorkbook = [&](const QString& p) { opened << p; };
        form.show();
        form.handle([&] { form.OpenFile(dir.path() + "/with space.png"); });
        QCOMPARE(form.elements.size(), std::size_t(3));
        QCOMPARE(form.windowTitle(), QStringLiteral("with space.png"));
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(errors, QStringList());
        QCOMPARE(opened.size(), 1);
        const auto wb = uptake::testing::readWorkbook(opened[0].toStdString());
        QCOMPARE(wb.sheets.size(), std::size_t(4));
        QCOMPARE(wb.images.size(), std::size_t(3));
        for (const std::string& sheet : wb.sheets)
            QVERIFY2(sheet.find_first_of("[]:*?/\\") == std::string::npos, sheet.c_str());
        // Summary rows begin at row 6 in code-unit order: 'Z' (0x5A), then 'a' (0x61), then 'w'
        // (0x77), so "with space.png" lands in A8.
        QCOMPARE(wb.cells.at("Summary").at("A8").value, std::string("with space.png")); // sorts last
    }

    void pictureDeletedBeforeDoItGivesAClearError() {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(kPicture, dir.path() + "/a.png"));
        QVERIFY(QFile::copy(kPicture, dir.path() + "/b.png"));
        TForm1 form;
        QStringList errors;
        form.errorBox = [&](const QString& m, const QString&) { errors << m; };
        form.show();
        form.handle([&] { form.OpenFile(dir.path() + "/a.png"); });
        form.CheckBox13->setChecked(true);
        // Taken before b.png is removed, so the failed load can be shown to have left the
        // composite, row 0's figure and its result as they were.
        const auto composite = pixelBytes(form.bench.images.composite);
        const QString figure = form.elements[0].nuctxt->text();
        const uptake::PictureResult snapshot = form.results[0];
        QVERIFY(QFile::remove(dir.path() + "/b.png"));
        // Clicking "Do it" on the removed picture must raise exactly one box naming its path, and
        // row 1 must stay without figures or a snapshot.
        QTest::mouseClick(form.elements[1].doit, Qt::LeftButton);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(dir.path() + "/b.png"), qPrintable(errors[0]));
        QVERIFY(pixelBytes(form.bench.images.composite) == composite);
        QCOMPARE(form.elements[0].nuctxt->text(), figure);
        QCOMPARE(form.elements[1].nuctxt->text(), QString());
        QVERIFY(form.results[0] == snapshot);
        QVERIFY(!form.results[1].snapshot && form.results[1].figures == uptake::Figures{});
    }

    void compositeFileThatCannotBeWrittenIsReported() {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(kPicture, dir.path() + "/a.png"));
        // A directory takes the composite's file name, so writing that file fails.
        QVERIFY(QDir(dir.path()).mkdir("No0.bmp")); // in the way even for the administrator
        TForm1 form;
        QStringList errors;
        form.errorBox = [&](const QString& m, const QString&) { errors << m; };
        form.show();
        form.handle([&] { form.OpenFile(dir.path() + "/a.png"); });
        // The failure is raised once and names the blocked path, yet the picture stays on show
        // with its snapshot recorded.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(dir.path() + "/No0.bmp"), qPrintable(errors[0]));
        QVERIFY(form.bench.hasPicture()); // the picture is on show, its fields are recorded
        QVERIFY(form.results[0].snapshot);
        QCOMPARE(form.results[0].snapshot->settings.red.black, 10);
        // The Files filter leaves out the blocking directory, so a.png alone shows that no
        // temporary file was left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.png"}); // no temporary left
    }
};

// Builds the test program's main, which runs each private slot of TestRobustness in turn.
QTEST_MAIN(TestRobustness)
#include "test_robustness.moc"
