// Drives the real window: the Open dialog, result rows, "Do it", the channel assignment,
// the coupled bars and boxes, and the error box.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/tform1.h"
#include "tests/app/window_test_util.h"

namespace {

using uptake::testing::fillFolder;
using uptake::testing::kFixtures;
using uptake::testing::ModalDriver;

std::vector<uint8_t> pixelBytes(const uptake::BmpBuffer& b) {
    return std::vector<uint8_t>(b.bytes().begin() + 54, b.bytes().end());
}

} // namespace

class TestWindow : public QObject {
    Q_OBJECT

private slots:
    void startsWithSplashAndHiddenSettings() {
        TForm1 form;
        form.show();
        QVERIFY(form.Image12->isVisible());
        QVERIFY(!form.GroupBox1->isVisible());
        QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
        QCOMPARE(form.ScrollBar3->value(), 10);
        QCOMPARE(form.ScrollBar6->value(), 73);
        QCOMPARE(form.ScrollBar8->maximum(), 8192);
        QCOMPARE(form.ScrollBar7->pageStep(), 10);
        QVERIFY(form.CheckBox14->isChecked());
        QCOMPARE(form.Image4->geometry(), QRect(518, 518, 512, 512));
        QCOMPARE(form.GroupBox1->geometry(), QRect(1035, 0, 539, 1014));
        QCOMPARE(form.Image9->size(), QSize(199, 76));
    }

    void openThroughTheDialogListsSortedRows() {
        QTemporaryDir dir;
        QVERIFY(fillFolder(dir.path(), {"a.png", "B.png", "a.png.png", "img10.png", "img2.png", ".hidden.png", "c.PNG"}));
        QVERIFY(QDir(dir.path()).mkdir("old.png"));
        QFile text(dir.path() + "/notes.txt");
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.close();

        TForm1 form;
        form.show();
        ModalDriver driver;
        driver.typed = dir.path() + "/img2.png";
        driver.arm();
        form.Open1->trigger();
        QVERIFY(driver.sawFileDialog);
        QVERIFY2(driver.problem.isEmpty(), qPrintable(driver.problem));

        const std::vector<std::string> expected = {".hidden.png", "B.png",    "a.png",   "a.png.png",
                                                   "c.PNG",       "img10.png", "img2.png"};
        QCOMPARE(form.files, expected);
        QCOMPARE(form.elements.size(), expected.size());
        QCOMPARE(form.Panel13->height(), 7 * 125 + 10);
        QCOMPARE(form.elements[2].BG->geometry(), QRect(4, 255, 485, 121));
        QCOMPARE(form.elements[2].BG->title(), QStringLiteral("a.png"));
        QCOMPARE(form.elements[0].act->isChecked(), true);
        QCOMPARE(form.elements[0].neurareades->geometry(), QRect(395, 15, 75, 24));
        QCOMPARE(form.elements[0].neurareatxt->geometry(), QRect(395, 39, 75, 24));
        QCOMPARE(form.elements[0].neurarealab->text(), QStringLiteral("Neurite area\r\nper cell"));
        QCOMPARE(form.current, 6);
        QCOMPARE(form.windowTitle(), QStringLiteral("img2.png"));
        QCOMPARE(form.Label32->text(), dir.path() + "/");
        QVERIFY(!form.Image12->isVisible());
        QVERIFY(form.GroupBox1->isVisible());
        QVERIFY(form.bench.hasPicture());
        // "Look for nuclei" is off, so the row has no figures yet, but it has a snapshot.
        QCOMPARE(form.elements[6].nuctxt->text(), QString());
        QVERIFY(form.results[6].snapshot);
        QVERIFY(form.results[6].snapshot->settings.red.thr);
        QVERIFY(QFile::exists(dir.path() + "/No6.bmp"));
    }

    void cancelAndShortcut() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        ModalDriver driver;
        driver.cancel = true;
        driver.arm();
        form.activateWindow();
        QTest::keyClick(&form, Qt::Key_O, Qt::ControlModifier);
        QTRY_VERIFY(driver.sawFileDialog);
        QVERIFY(form.Image12->isVisible());
        QVERIFY(!form.GroupBox1->isVisible());
        QVERIFY(form.files.empty());
        QCOMPARE(form.Label32->text(), QStringLiteral("-"));
    }

    void doItOnTheThirdRowAnalysesIt() {
        QTemporaryDir dir;
        QVERIFY(fillFolder(dir.path(), {"p0.png", "p1.png", "p2.png"}));
        TForm1 form;
        form.show();
        form.handle([&] { form.OpenFile(dir.path() + "/p0.png"); });
        QCOMPARE(form.Panel13->height(), 385);
        form.CheckBox13->setChecked(true); // analyses the picture on show, row 0
        QVERIFY(!form.elements[0].nuctxt->text().isEmpty());
        QCOMPARE(form.elements[2].nuctxt->text(), QString());

        QTest::mouseClick(form.elements[2].doit, Qt::LeftButton);
        QCOMPARE(form.current, 2);
        QCOMPARE(form.ScrollBox1->verticalScrollBar()->value(),
                 std::min(255, form.ScrollBox1->verticalScrollBar()->maximum()));
        QCOMPARE(form.elements[2].nuctxt->text(), form.elements[0].nuctxt->text());
        QVERIFY(form.results[2].snapshot);
        const uptake::Figures& recorded = form.results[2].snapshot->figures;
        QCOMPARE(figureText(recorded, uptake::Figure::ViableNuclei), form.elements[2].nuctxt->text().toStdString());
        QCOMPARE(figureText(recorded, uptake::Figure::NeuriteAreaPerCell),
                 form.elements[2].neurareatxt->text().toStdString());
        QVERIFY(QFile::exists(dir.path() + "/No2.bmp"));
    }

    void channelAssignmentReloadsThePicture() {
        QTemporaryDir dir;
        QVERIFY(fillFolder(dir.path(), {"p0.png"}));
        TForm1 form;
        form.show();
        form.handle([&] { form.OpenFile(dir.path() + "/p0.png"); });
        const int loadsBefore = form.bench.runs.red;
        form.RadioGroup2->setItemIndex(0); // calcein from the file's red channel
        QCOMPARE(form.bench.runs.red, loadsBefore + 2); // the load's chain, then the chain again
        const uptake::BmpBuffer& raw = form.bench.images.picture;
        const uptake::BmpBuffer& rawGreen = form.bench.images.rawGreen;
        for (int64_t p = 55; p < raw.length(); p += 4 * 997) {
            QCOMPARE(rawGreen.at(p + 1), raw.at(p + 2));
            QCOMPARE(rawGreen.at(p + 2), uint8_t(0));
        }
    }

    // Each case: the bar moved, its new position, the expected positions and labels of
    // both bars of the pair, and how often the chain ran.
    void coupledBars_data() {
        QTest::addColumn<QString>("bar");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("presetOther");
        QTest::addColumn<int>("black");
        QTest::addColumn<int>("full");
        QTest::addColumn<int>("redRuns");
        QTest::addColumn<int>("blueRuns");
        QTest::addColumn<QStringList>("errors");
        // "Thr." and "Inv." make the red curve flat between 254 and 255: the chain runs and fails.
        QTest::newRow("red black to 254") << "ScrollBar3" << 254 << 255 << 254 << 255 << 1 << 0
                                          << QStringList{"Floating point division by zero."};
        QTest::newRow("red black 200 over full 150")
            << "ScrollBar3" << 200 << 150 << 200 << 201 << 1 << 0 << QStringList{};
        QTest::newRow("blue full 20 onto black 20")
            << "ScrollBar6" << 20 << 20 << 19 << 20 << 0 << 1 << QStringList{};
    }
    void coupledBars() {
        QFETCH(QString, bar);
        QFETCH(int, position);
        QFETCH(int, presetOther);
        QFETCH(int, black);
        QFETCH(int, full);
        QFETCH(int, redRuns);
        QFETCH(int, blueRuns);
        QFETCH(QStringList, errors);
        TForm1 form;
        QStringList shown;
        loadFixture(form, &shown);
        const bool red = bar == "ScrollBar3";
        QScrollBar* blackBar = red ? form.ScrollBar3 : form.ScrollBar5;
        QScrollBar* fullBar = red ? form.ScrollBar4 : form.ScrollBar6;
        (red ? fullBar : blackBar)->setValue(presetOther);
        const auto before = form.bench.runs;
        (red ? blackBar : fullBar)->setValue(position);
        QCOMPARE(blackBar->value(), black);
        QCOMPARE(fullBar->value(), full);
        QLabel* blackLabel = red ? form.Label3 : form.Label18;
        QLabel* fullLabel = red ? form.Label5 : form.Label20;
        QCOMPARE(blackLabel->text(), QString::number(black));
        QCOMPARE(fullLabel->text(), QString::number(full));
        QCOMPARE(form.bench.runs.red - before.red, redRuns);
        QCOMPARE(form.bench.runs.blue - before.blue, blueRuns);
        QCOMPARE(shown, errors);
    }

    void squareAndThirdPowerExcludeEachOther() {
        TForm1 form;
        loadFixture(form);
        QVERIFY(form.CheckBox4->isChecked()); // red "Thr." starts on
        int runs = form.bench.runs.red;
        form.CheckBox3->setChecked(true);
        QVERIFY(!form.CheckBox4->isChecked());
        QCOMPARE(form.bench.runs.red - runs, 2);
        runs = form.bench.runs.red;
        form.CheckBox3->setChecked(false);
        QVERIFY(!form.CheckBox4->isChecked());
        QCOMPARE(form.bench.runs.red - runs, 1);
    }

    void nuclearSettingsPushOnceEach() {
        TForm1 form;
        loadFixture(form);
        int runs = form.bench.runs.blue;
        form.ScrollBar7->setValue(500);
        QCOMPARE(form.ScrollBar10->value(), 501);
        QCOMPARE(form.Label34->text(), QStringLiteral("501"));
        QCOMPARE(form.bench.runs.blue - runs, 1);
        form.ScrollBar7->setValue(90);
        form.ScrollBar10->setValue(420);
        runs = form.bench.runs.blue;
        form.ScrollBar8->setValue(50);
        QCOMPARE(form.ScrollBar10->value(), 49);
        QCOMPARE(form.ScrollBar7->value(), 48);
        QCOMPARE(form.Label26->text(), QStringLiteral("48"));
        QCOMPARE(form.bench.runs.blue - runs, 1);
    }

    void flatRedCurveShowsTheErrorAndKeepsTheViews() {
        TForm1 form;
        QStringList errors;
        loadFixture(form, &errors);
        form.CheckBox5->setChecked(false); // "Inv." off,
        form.CheckBox3->setChecked(true);  // "Sq." on: the curve is 0 up to input 11
        form.ScrollBar3->setValue(4);
        const auto display = pixelBytes(form.bench.images.redDisplay);
        const auto composite = pixelBytes(form.bench.images.composite);
        const uptake::Canvas curve = form.bench.images.redCurve;
        errors.clear();
        form.ScrollBar4->setValue(11);
        QCOMPARE(errors, QStringList{QStringLiteral("Floating point division by zero.")});
        QCOMPARE(form.ScrollBar3->value(), 4);
        QCOMPARE(form.ScrollBar4->value(), 11);
        QCOMPARE(form.Label3->text(), QStringLiteral("4"));
        QCOMPARE(form.Label5->text(), QStringLiteral("11"));
        QVERIFY(pixelBytes(form.bench.images.redDisplay) == display);
        QVERIFY(pixelBytes(form.bench.images.composite) == composite);
        QVERIFY(form.bench.images.redCurve == curve);
    }

    void corruptPictureGivesOneErrorBoxAndKeepsTheViews() {
        QTemporaryDir dir;
        QVERIFY(fillFolder(dir.path(), {"good.png"}));
        QFile bad(dir.path() + "/bad.png");
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("\x89PNG\r\n\x1a\n not really a picture");
        bad.close();
        TForm1 form;
        form.show();
        form.handle([&] { form.OpenFile(dir.path() + "/good.png"); });
        const auto before = pixelBytes(form.bench.images.composite);
        ModalDriver driver;
        driver.arm();
        QTest::mouseClick(form.elements[0].doit, Qt::LeftButton); // bad.png sorts first
        QCOMPARE(driver.seenTitle, QStringLiteral("Uptake"));
        QVERIFY2(driver.seenText.startsWith("Cannot load the picture " + dir.path() + "/bad.png"),
                 qPrintable(driver.seenText));
        QVERIFY(driver.seenText.endsWith('.'));
        QCOMPARE(form.current, 0);
        QVERIFY(pixelBytes(form.bench.images.composite) == before);
    }

    void watershedPaintsTheCompositeUntilItsNextRebuild() {
        TForm1 form;
        loadFixture(form);
        form.CheckBox13->setChecked(true);
        QVERIFY(!form.bench.nuclei.viableSeeds.empty());
        const auto composite = pixelBytes(form.bench.images.composite);
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        const auto painted = pixelBytes(form.bench.images.composite);
        QVERIFY(painted != composite);
        std::size_t white = 0;
        for (std::size_t i = 0; i < painted.size(); i += 4)
            white += painted[i] == 255 && painted[i + 1] == 255 && painted[i + 2] == 255;
        QVERIFY(white > 1000);
        form.CheckBox14->setChecked(false); // any blue-chain setting rebuilds the composite
        form.CheckBox14->setChecked(true);
        QVERIFY(pixelBytes(form.bench.images.composite) == composite);
    }

    void fullStopRule_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Floating point division by zero" << "Floating point division by zero.";
        QTest::newRow("question mark") << "Excel not installed ?" << "Excel not installed ?.";
        QTest::newRow("full stop") << "Done." << "Done.";
        QTest::newRow("bang") << "Stop!" << "Stop!";
        QTest::newRow("bracket") << "(x)" << "(x)";
        QTest::newRow("digit") << "code 7" << "code 7.";
    }
    void fullStopRule() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(TForm1::withFullStop(message), shown);
    }

private:
    // Loads a real picture; errors shown afterwards are collected in errors (or fail the
    // test when none is given).
    static void loadFixture(TForm1& form, QStringList* errors = nullptr) {
        form.errorBox = [errors](const QString& m, const QString&) {
            if (errors)
                *errors << m;
            else
                QFAIL(qPrintable("unexpected error box: " + m));
        };
        form.show();
        form.handle([&] { form.OpenFile(kFixtures + "/setC/cells_frame2.png"); });
        QVERIFY(form.bench.hasPicture());
    }
};

QTEST_MAIN(TestWindow)
#include "test_window.moc"
