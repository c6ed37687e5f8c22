// "All to Excel" through the real window, the workbook read back by an independent reader.
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include "../report/report_test_util.h"
#include "app/tform1.h"
#include "tests/app/window_test_util.h"

namespace {

using uptake::testing::kFixtures;

bool fillFolder(const QString& dir, const QStringList& names) {
    return uptake::testing::fillFolder(dir, names, {"setC/cells_frame1.png", "setC/cells_frame2.png", "setC/cells_frame3.png"});
}

struct Boxes {
    QStringList messages, details;
};

void collect(TForm1& form, Boxes& boxes, QStringList& opened) {
    form.errorBox = [&boxes](const QString& m, const QString& d) {
        boxes.messages << m;
        boxes.details << d;
    };
    form.openWorkbook = [&opened](const QString& path) { opened << path; };
}

std::string cellValue(const uptake::testing::ReadWorkbook& wb, const std::string& sheet, const std::string& at) {
    const auto s = wb.cells.find(sheet);
    if (s == wb.cells.end())
        return "<no sheet>";
    const auto c = s->second.find(at);
    return c == s->second.end() ? std::string() : c->second.value;
}

// A cell that must hold a number (figures are written as numbers).
double numberAt(const uptake::testing::ReadWorkbook& wb, const std::string& sheet, const std::string& at) {
    const auto& c = wb.cells.at(sheet).at(at);
    if (c.type != "n")
        qWarning() << "not a number:" << sheet.c_str() << at.c_str() << c.value.c_str();
    return c.type == "n" ? std::stod(c.value) : -1;
}

} // namespace

class TestExport : public QObject {
    Q_OBJECT

private slots:
    void inactiveRowsAndTheRowOnShow() {
        QTemporaryDir dir;
        QVERIFY(fillFolder(dir.path(), {"day.1.png", "day.2.png", "day.3.png"}));
        TForm1 form;
        Boxes boxes;
        QStringList opened;
        collect(form, boxes, opened);
        form.show();
        form.handle([&] { form.OpenFile(dir.path() + "/day.1.png"); }); // search off
        QVERIFY(QFile::exists(dir.path() + "/No0.bmp"));
        form.elements[1].inact->setChecked(true);

        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(boxes.messages, QStringList());
        QVERIFY(form.CheckBox13->isChecked());
        QCOMPARE(form.current, 2);
        QVERIFY(!form.elements[0].nuctxt->text().isEmpty()); // analysed by checking the box
        QVERIFY(form.elements[1].nuctxt->text().isEmpty());  // inactive rows are left alone
        QCOMPARE(opened.size(), 1);
        QVERIFY(opened[0].startsWith(dir.path() + "/" + QDir(dir.path()).dirName() + " results "));
        QVERIFY(QFile::exists(opened[0]));
        for (const char* gone : {"/No0.bmp", "/No1.bmp", "/No2.bmp"})
            QVERIFY2(!QFile::exists(dir.path() + gone), gone);

        const auto wb = uptake::testing::readWorkbook(opened[0].toStdString());
        QCOMPARE(wb.sheets, (std::vector<std::string>{"Summary", "day1", "day3"}));
        QCOMPARE(cellValue(wb, "Summary", "C2"), dir.path().toStdString() + "/");
        QCOMPARE(cellValue(wb, "Summary", "A6"), std::string("day.1.png"));
        QCOMPARE(cellValue(wb, "Summary", "A7"), std::string());
        QCOMPARE(cellValue(wb, "Summary", "A8"), std::string("day.3.png"));
        QCOMPARE(cellValue(wb, "Summary", "F5"), std::string("Neurite area\r\nper cell"));
        // The row on show was loaded with the search off: figures in the Summary, none on
        // its own sheet, whose snapshot comes from that load.
        QCOMPARE(numberAt(wb, "Summary", "B6"), form.elements[0].nuctxt->text().toDouble());
        QCOMPARE(numberAt(wb, "Summary", "F6"), form.elements[0].neurareatxt->text().toDouble());
        QCOMPARE(cellValue(wb, "day1", "B17"), std::string());
        QCOMPARE(cellValue(wb, "day1", "B2"), std::string("day.1.png"));
        QCOMPARE(numberAt(wb, "day3", "B17"), form.elements[2].nuctxt->text().toDouble());
        // The panel reads as a number, the workbook keeps the formula its tooltip shows.
        QCOMPARE(cellValue(wb, "day3", "C17"), form.elements[2].alivenuctxt->toolTip().toStdString());
        QCOMPARE(cellValue(wb, "day3", "C17"),
                 figureText(form.results[2].figures, uptake::Figure::PercentViable));
        QCOMPARE(wb.cells.at("day3").at("C17").type, std::string("f"));
        QCOMPARE(wb.images.size(), std::size_t(2));
        for (const auto& image : wb.images) {
            QCOMPARE(image.col, 1); // B
            QCOMPARE(image.row, 18); // 19
        }
    }

    // Rows whose controls were never made, or went when they left the view, are analysed
    // and written as the others; an Inactivate set on a row before it left the view keeps
    // its picture out of the workbook.
    void rowsOutOfViewAreExported() {
        QTemporaryDir dir;
        QStringList names;
        for (int j = 0; j < 24; ++j)
            names << QStringLiteral("p%1.png").arg(j, 2, 10, QLatin1Char('0'));
        QVERIFY(fillFolder(dir.path(), names));
        TForm1 form;
        Boxes boxes;
        QStringList opened;
        collect(form, boxes, opened);
        form.show();
        form.handle([&] { form.OpenFile(dir.path() + "/p00.png"); });
        QVERIFY(!form.elements[12].BG); // below the view
        QScrollBar* bar = form.ScrollBox1->verticalScrollBar();
        bar->setValue(bar->maximum());
        QTest::mouseClick(form.elements[20].inact, Qt::LeftButton);
        bar->setValue(0);
        QVERIFY(!form.elements[20].BG);

        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(boxes.messages, QStringList());
        QCOMPARE(form.current, 23);
        QCOMPARE(opened.size(), 1);
        const auto wb = uptake::testing::readWorkbook(opened[0].toStdString());
        QCOMPARE(wb.sheets.size(), std::size_t(1 + 23));
        QCOMPARE(wb.images.size(), std::size_t(23));
        QCOMPARE(cellValue(wb, "Summary", "A26"), std::string()); // p20, inactive
        for (int j : {12, 22}) {
            const std::string at = std::to_string(6 + j);
            QCOMPARE(cellValue(wb, "Summary", "A" + at), names[j].toStdString());
            QCOMPARE(numberAt(wb, "Summary", "B" + at),
                     QString::fromStdString(figureText(form.results[j].figures, uptake::Figure::ViableNuclei))
                         .toDouble());
        }
    }

    void aSecondExportStillHasEveryPicture() {
        QTemporaryDir dir;
        QVERIFY(fillFolder(dir.path(), {"a.png", "b.png"}));
        TForm1 form;
        Boxes boxes;
        QStringList opened;
        collect(form, boxes, opened);
        form.show();
        form.handle([&] { form.OpenFile(dir.path() + "/a.png"); });
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(boxes.messages, QStringList());
        QCOMPARE(opened.size(), 2);
        QVERIFY(opened[0] != opened[1]); // never over an existing workbook
        const auto wb = uptake::testing::readWorkbook(opened[1].toStdString());
        QCOMPARE(wb.images.size(), std::size_t(2));
    }

    // Only the rows loaded last keep their composites in memory; the others are exported
    // from the window's files with the very pixels a composite from memory has.
    void compositesBeyondTheLastFewWaitInFiles() {
        QTemporaryDir dir;
        const QStringList names = {"p1.png", "p2.png", "p3.png", "p4.png", "p5.png", "p6.png"};
        QVERIFY(fillFolder(dir.path(), names)); // frame1, frame2, frame3, frame1, frame2, frame3
        TForm1 form;
        Boxes boxes;
        QStringList opened;
        collect(form, boxes, opened);
        form.show();
        form.handle([&] { form.OpenFile(dir.path() + "/p1.png"); });
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(boxes.messages, QStringList());
        QCOMPARE(opened.size(), 1);
        std::size_t inMemory = 0;
        for (const auto& r : form.results) {
            QVERIFY(r.compositeBmp.empty() != r.compositeFile.empty()); // one or the other
            inMemory += r.compositeBmp.empty() ? 0 : 1;
            if (!r.compositeFile.empty())
                QVERIFY(QFile::exists(QString::fromStdString(r.compositeFile)));
        }
        QCOMPARE(inMemory, TForm1::kCompositesInMemory);
        QVERIFY(!form.results[1].compositeFile.empty()); // p2, loaded before the last four
        QVERIFY(form.results[4].compositeFile.empty());  // p5, loaded last but one

        const auto wb = uptake::testing::readWorkbook(opened[0].toStdString());
        QCOMPARE(wb.images.size(), std::size_t(6));
        std::map<std::string, std::string> pixels;
        for (const auto& image : wb.images)
            pixels[image.sheet] = image.rgbHex;
        QVERIFY(pixels["p2"].starts_with("sha256:"));
        QVERIFY(pixels["p2"] == pixels["p5"]); // the same picture, from a file and from memory
        QVERIFY(pixels["p2"] != pixels["p3"]);
    }

    void aWorkbookThatCannotBeWrittenLosesNothing() {
        QTemporaryDir parent;
        const QString dir = parent.path() + "/plate";
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(fillFolder(dir, {"a.png"}));
        TForm1 form;
        Boxes boxes;
        QStringList opened;
        collect(form, boxes, opened);
        form.show();
        form.handle([&] { form.OpenFile(dir + "/a.png"); });
        form.CheckBox13->setChecked(true);
        // The folder goes away under the program (a network share, a removed stick).
        QVERIFY(QDir().rename(dir, parent.path() + "/moved"));
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(boxes.messages, QStringList{"Cannot start Excel/Excel not installed ?"});
        QVERIFY(!boxes.details[0].isEmpty());
        QVERIFY(opened.isEmpty());
        QCOMPARE(QDir(parent.path() + "/moved").entryList(QDir::Files, QDir::Name),
                 (QStringList{"No0.bmp", "a.png"})); // nothing removed, nothing half-written
    }

    // File, "Report...": the unprocessed active rows are analysed as "All to Excel" does,
    // and one page holds every active row, at the name typed into the save dialog.
    void reportHasEveryActiveRow() {
        QTemporaryDir dir;
        QVERIFY(fillFolder(dir.path(), {"r.1.png", "r.2.png", "r.3.png"}));
        TForm1 form;
        Boxes boxes;
        QStringList opened;
        collect(form, boxes, opened);
        form.show();
        form.handle([&] { form.OpenFile(dir.path() + "/r.1.png"); });
        uptake::testing::ModalDriver driver;
        driver.typed = dir.path() + "/qc.html";
        driver.arm();
        form.Report1->trigger();
        QVERIFY(driver.sawFileDialog);
        QVERIFY2(driver.problem.isEmpty(), qPrintable(driver.problem));
        QCOMPARE(driver.seenDirectory, QDir(dir.path()).absolutePath());
        QCOMPARE(boxes.messages, QStringList());
        QVERIFY(opened.isEmpty()); // no workbook
        QVERIFY(form.CheckBox13->isChecked());
        for (int j = 0; j < 3; ++j)
            QVERIFY2(!form.elements[j].nuctxt->text().isEmpty(), qPrintable(QString::number(j)));

        QFile page(dir.path() + "/qc.html");
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QByteArray html = page.readAll();
        for (const char* name : {"r.1.png", "r.2.png", "r.3.png"})
            QVERIFY2(html.contains(name), name);
        for (const char* card : {"id=\"card-0\"", "id=\"card-1\"", "id=\"card-2\""})
            QVERIFY2(html.contains(card), card);
        QVERIFY(!html.contains("id=\"card-3\""));
        QVERIFY(!html.contains("Failed:"));
        QVERIFY(form.statusBar()->currentMessage().contains(dir.path() + "/qc.html"));
    }

    // The page is made on workbenches of its own: the views, the row on show and the
    // window's figures stay; an inactive row is left out; a row whose picture has gone
    // is shown as failed, with the reason.
    void reportLeavesTheWindowAlone() {
        QTemporaryDir dir;
        QVERIFY(fillFolder(dir.path(), {"a.png", "b.png", "c.png"}));
        TForm1 form;
        Boxes boxes;
        QStringList opened;
        collect(form, boxes, opened);
        form.show();
        form.handle([&] { form.OpenFile(dir.path() + "/b.png"); });
        form.CheckBox13->setChecked(true);
        form.elements[2].inact->setChecked(true);
        form.handle([&] { form.doitclick(form.elements[0].doit); });
        form.handle([&] { form.doitclick(form.elements[1].doit); });
        QVERIFY(QFile::remove(dir.path() + "/a.png"));
        const std::vector<uint8_t> composite = form.bench.images.composite.bytes();
        const std::vector<uint8_t> blue = form.bench.images.blueDisplay.bytes();
        const auto figures = form.results;
        const QString title = form.windowTitle();

        std::string html;
        form.handle([&] { html = form.reportPage(); });
        QCOMPARE(boxes.messages, QStringList());
        QVERIFY(form.bench.images.composite.bytes() == composite);
        QVERIFY(form.bench.images.blueDisplay.bytes() == blue);
        QVERIFY(form.results == figures);
        QCOMPARE(form.windowTitle(), title);
        QCOMPARE(form.shownRow(), 1);
        QVERIFY(html.find("id=\"card-1\"") != std::string::npos);
        QVERIFY(html.find("id=\"card-2\"") == std::string::npos); // c.png is inactive
        QVERIFY(html.find("c.png") == std::string::npos);
        // a.png's card (the first) is the failed one, b.png's is not.
        const auto card0 = html.find("id=\"card-0\""), card1 = html.find("id=\"card-1\"");
        const auto failed = html.find("Failed:");
        QVERIFY(card0 < failed && failed < card1);
        QVERIFY(html.find("Failed:", card1) == std::string::npos);
        QVERIFY(html.find("a.png", card0) < card1);
        QVERIFY(html.find("b.png", card1) != std::string::npos);
    }

    void noRowsGiveTheMessage() {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(kFixtures + "/setC/cells_frame1.png", dir.path() + "/only.jpeg.bin"));
        TForm1 form;
        Boxes boxes;
        QStringList opened;
        collect(form, boxes, opened);
        form.show();
        form.handle([&] { form.OpenFile(dir.path() + "/only.jpeg.bin"); });
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(boxes.messages, QStringList{"Cannot start Excel/Excel not installed ?"});
    }
};

QTEST_MAIN(TestExport)
#include "test_export.moc"
