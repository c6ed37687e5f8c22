// Drives the real window: the Open dialog, result rows, "Do it", the channel assignment,
// the coupled bars and boxes, and the error box.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QStatusBar>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QWheelEvent>
#include <cmath>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/tform1.h"
#include "pipeline/settings_file.h"
#include "report/workbook.h"
#include "tests/app/window_test_util.h"

namespace {

using uptake::testing::fillFolder;
using uptake::testing::kFixtures;
using uptake::testing::ModalDriver;

// Returns a copy of every byte after the first 54, so two buffers compare equal when those
// trailing bytes match, whatever the first 54 hold. The buffer needs at least 54 bytes for the
// begin() + 54 iterator to be valid.
std::vector<uint8_t> pixelBytes(const uptake::BmpBuffer& b) {
    return std::vector<uint8_t>(b.bytes().begin() + 54, b.bytes().end());
}

} // namespace

// Qt Test runs each private slot as a test function, and a slot ending in _data fills the table of
// rows that the slot of the same name fetches with QFETCH, once per row.
class TestWindow : public QObject {
    Q_OBJECT

private slots:
    void startsWithSplashAndHiddenSettings() {
        TForm1 form;
        // The window must be shown, because isVisible() is true only for a widget whose ancestors
        // are all shown; otherwise the splash check would fail for the wrong reason.
        form.show();
        QVERIFY(form.Image12->isVisible());
        QVERIFY(!form.GroupBox1->isVisible());
        QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
        QCOMPARE(form.ScrollBar3->value(), 10);
        QCOMPARE(form.ScrollBar6->value(), 73);
        QCOMPARE(form.ScrollBar8->maximum(), 8192);
        QCOMPARE(form.ScrollBar7->pageStep(), 10);
        QVERIFY(form.CheckBox14->isChecked());
        // The full-size grid puts Image4 one view and two gaps away from the corner: 3 + 512 + 3 =
        // 518 on each axis.
        QCOMPARE(form.Image4->geometry(), QRect(518, 518, 512, 512));
        QCOMPARE(form.GroupBox1->geometry(), QRect(1035, 0, 539, 1014));
        QCOMPARE(form.Image9->size(), QSize(199, 76));
    }

    void openThroughTheDialogListsSortedRows() {
        QTemporaryDir dir;
        // The names mix case, a double extension, a leading dot and an upper-case extension. With
        // old.png as a folder and notes.txt as a non-picture, they test which entries become rows
        // and in what order.
        QVERIFY(fillFolder(dir.path(), {"a.png", "B.png", "a.png.png", "img10.png", "img2.png", ".hidden.png", "c.PNG"}));
        QVERIFY(QDir(dir.path()).mkdir("old.png"));
        QFile text(dir.path() + "/notes.txt");
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.close();

        TForm1 form;
        form.show();
        // The driver is armed before the trigger because trigger() returns only after the modal
        // dialog has closed. It types the given path into the dialog, so sawFileDialog and problem
        // can be read at once afterwards.
        ModalDriver driver;
        driver.typed = dir.path() + "/img2.png";
        driver.arm();
        form.Open1->trigger();
        QVERIFY(driver.sawFileDialog);
        QVERIFY2(driver.problem.isEmpty(), qPrintable(driver.problem));

        // The expected order is plain character order, not natural order: '.' sorts before 'B',
        // 'B' before 'a', and "img10" before "img2" because '1' < '2'. c.PNG is listed, so the
        // extension match ignores case. The folder old.png and notes.txt are absent.
        const std::vector<std::string> expected = {".hidden.png", "B.png",    "a.png",   "a.png.png",
                                                   "c.PNG",       "img10.png", "img2.png"};
        QCOMPARE(form.files, expected);
        QCOMPARE(form.elements.size(), expected.size());
        // Rows are 125 pixels apart starting at 5, with 10 extra for the panel: 7 rows give 7 *
        // 125 + 10 = 885. Row 2's box starts at 5 + 2 * 125 = 255.
        QCOMPARE(form.Panel13->height(), 7 * 125 + 10);
        QCOMPARE(form.elements[2].BG->geometry(), QRect(4, 255, 485, 121));
        QCOMPARE(form.elements[2].BG->title(), QStringLiteral("a.png"));
        QCOMPARE(form.elements[0].act->isChecked(), true);
        QCOMPARE(form.elements[0].neurareades->geometry(), QRect(395, 15, 75, 24));
        QCOMPARE(form.elements[0].neurareatxt->geometry(), QRect(395, 39, 75, 24));
        QCOMPARE(form.elements[0].neurarealab->text(), QStringLiteral("Neurite area\r\nper cell"));
        // The chosen file, img2.png, is last in the sorted list, so it is row 6. The title shows
        // only the file name, and Label32 the folder with a trailing slash.
        QCOMPARE(form.current, 6);
        QCOMPARE(form.windowTitle(), QStringLiteral("img2.png"));
        QCOMPARE(form.Label32->text(), dir.path() + "/");
        QVERIFY(!form.Image12->isVisible());
        QVERIFY(form.GroupBox1->isVisible());
        QVERIFY(form.bench.hasPicture());
        // "Look for nuclei" is off, so the row has no figures yet, but it has a snapshot.
        QCOMPARE(form.elements[6].nuctxt->text(), QString());
        QVERIFY(form.results[6].snapshot);
        // The snapshot records the settings in force, and red "Thr." is on by default. No6.bmp is
        // named after the row index, not the file.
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
        // Ctrl+O is a window shortcut, which Qt matches only while the window is active, so the
        // key click would otherwise not open the dialog.
        form.activateWindow();
        QTest::keyClick(&form, Qt::Key_O, Qt::ControlModifier);
        // QTRY_VERIFY keeps processing events until the driver reports the dialog or the timeout
        // passes. A cancelled dialog must leave the splash, no rows and "-" as the folder.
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
        // Three files give 3 * 125 + 10 = 385, the same row spacing as in the sorted-rows test.
        QCOMPARE(form.Panel13->height(), 385);
        form.CheckBox13->setChecked(true); // analyses the picture on show, row 0
        QVERIFY(!form.elements[0].nuctxt->text().isEmpty());
        QCOMPARE(form.elements[2].nuctxt->text(), QString());

        // Clicking row 2's "Do it" loads p2.png with the current settings and analyses it.
        // Comparing its count with row 0's relies on the two pictures analysing alike.
        QTest::mouseClick(form.elements[2].doit, Qt::LeftButton);
        QCOMPARE(form.current, 2);
        // The list scrolls so row 2's top, at 5 + 2 * 125 = 255, is at the top of the view. When
        // the list is too short to scroll that far, it stops at the bar's maximum.
        QCOMPARE(form.ScrollBox1->verticalScrollBar()->value(),
                 std::min(255, form.ScrollBox1->verticalScrollBar()->maximum()));
        QCOMPARE(form.elements[2].nuctxt->text(), form.elements[0].nuctxt->text());
        QVERIFY(form.results[2].snapshot);
        const uptake::Figures& recorded = form.results[2].snapshot->figures;
        // The row's text must come from the recorded snapshot's figures, so a later change to the
        // settings cannot make the row and its record disagree.
        QCOMPARE(figureText(recorded, uptake::Figure::ViableNuclei), form.elements[2].nuctxt->text().toStdString());
        QCOMPARE(figureText(recorded, uptake::Figure::NeuriteAreaPerCell),
                 form.elements[2].neurareatxt->text().toStdString());
        QVERIFY(QFile::exists(dir.path() + "/No2.bmp"));
        // The percentage reads as a number; its formula is the tooltip.
        QCOMPARE(form.elements[2].alivenuctxt->text(),
                 TForm1::panelText(recorded, uptake::Figure::PercentViable));
        QCOMPARE(form.elements[2].alivenuctxt->toolTip().toStdString(),
                 figureText(recorded, uptake::Figure::PercentViable));
        // The title and the bold caption name the row on show; the row's figures stay plain.
        QCOMPARE(form.windowTitle(), QStringLiteral("p2.png"));
        // Only the row on show gets a bold caption. The checks on nuctxt and doit make sure the
        // bold font does not reach the row's children.
        QVERIFY(form.elements[2].BG->font().bold());
        QVERIFY(!form.elements[0].BG->font().bold());
        QVERIFY(!form.elements[2].nuctxt->font().bold());
        QVERIFY(!form.elements[2].doit->font().bold());
    }

    // The rows expect viable / (viable + small) as a percentage with one decimal: 49 / (49 + 5) =
    // 0.9074, shown as "90.7". No share gives an empty panel, and 0 of 0 gives the
    // spreadsheet-style "#DIV/0!" instead of a number.
    void percentagePanel_data() {
        QTest::addColumn<bool>("computed");
        QTest::addColumn<int>("viable");
        QTest::addColumn<int>("small");
        QTest::addColumn<QString>("shown");
        QTest::newRow("not computed") << false << 0 << 0 << "";
        QTest::newRow("49 of 54") << true << 49 << 5 << "90.7";
        QTest::newRow("all viable") << true << 12 << 0 << "100.0";
        QTest::newRow("none viable") << true << 0 << 7 << "0.0";
        QTest::newRow("0 of 0") << true << 0 << 0 << "#DIV/0!";
    }
    void percentagePanel() {
        QFETCH(bool, computed);
        QFETCH(int, viable);
        QFETCH(int, small);
        QFETCH(QString, shown);
        uptake::Figures f;
        // A default Figures has no share, which stands for "not computed". Only computed rows set
        // one.
        if (computed)
            f.share = uptake::Figures::ViableShare{viable, small};
        QCOMPARE(TForm1::panelText(f, uptake::Figure::PercentViable), shown);
    }

    // Every value label holds its bar's smallest and largest value in full, and stays
    // where it was.
    void valueLabelsHoldEveryValue_data() {
        QTest::addColumn<QString>("bar");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("value");
        // Each setting with a value label gives two rows, one for its smallest and one for its
        // largest value. The row is named after the setting's JSON key and the value.
        for (const uptake::SettingInfo& info : uptake::kSettings) {
            if (!info.valueLabel)
                continue;
            for (int v : {info.min, info.max})
                QTest::addRow("%s %d", info.json, v) << info.control << info.valueLabel << v;
        }
    }
    void valueLabelsHoldEveryValue() {
        QFETCH(QString, bar);
        QFETCH(QString, label);
        QFETCH(int, value);
        TForm1 form;
        form.show();
        // The bar and label are looked up by object name. findChild returns null for an unknown
        // name, which the next check turns into a failure instead of a crash.
        auto* b = form.findChild<QScrollBar*>(bar);
        auto* l = form.findChild<QLabel*>(label);
        QVERIFY(b && l);
        const QRect place = l->geometry();
        b->setValue(value);
        QCOMPARE(l->text(), QString::number(value));
        // The label must be wide enough to show the number without clipping, measured with the
        // label's own font. The geometry check then confirms the label did not grow to make room.
        QVERIFY2(l->fontMetrics().horizontalAdvance(l->text()) <= l->contentsRect().width(),
                 qPrintable(QString("%1 wide in %2").arg(l->fontMetrics().horizontalAdvance(l->text())).arg(l->width())));
        QCOMPARE(l->geometry(), place);
    }

    // A held arrow, a key or the wheel that runs into an error: one box, and the bar
    // stays where the failing step put it while the box is open and after.
    void heldBarStopsAtAnError_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("left arrow held") << "mouse";
        QTest::newRow("left key held") << "key";
        QTest::newRow("wheel") << "wheel";
    }
    void heldBarStopsAtAnError() {
        QFETCH(QString, how);
        TForm1 form;
        QStringList errors;
        loadFixture(form, &errors);
        form.CheckBox5->setChecked(false); // "Inv." off,
        form.CheckBox3->setChecked(true);  // "Sq." on: the red curve is flat up to input 11
        // With black at 10 and full at 12 the curve still works, and errors stays empty. One step
        // left, to 11, makes the curve flat, and that step fails.
        form.ScrollBar3->setValue(10);
        form.ScrollBar4->setValue(12);
        QCOMPARE(errors, QStringList());
        QScrollBar* bar = form.ScrollBar4;
        // The box runs an event loop of its own for as long as it is open.
        int whenShown = -1, whenClosed = -1;
        // The replacement box records the bar's value when it opens. It then waits 1.2 s while
        // processing events, as a modal box would, so a held arrow's auto-repeat could keep firing
        // meanwhile. whenClosed shows whether the bar moved during that time.
        form.errorBox = [&](const QString& m, const QString&) {
            errors << m;
            whenShown = bar->value();
            QTest::qWait(1200);
            whenClosed = bar->value();
        };
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.activateWindow();
        bar->setFocus();
        if (how == "mouse") {
            // Pressing 5 pixels in from the left, halfway up, lands on the left arrow of the
            // horizontal bar. Holding it for a second gives auto-repeat time to take several more
            // steps if nothing stops it.
            QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(5, bar->height() / 2));
            QTest::qWait(1000);
            QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(5, bar->height() / 2));
        } else if (how == "key") {
            QTest::keyPress(bar, Qt::Key_Left);
            QTest::qWait(1000);
            QTest::keyRelease(bar, Qt::Key_Left);
        } else {
            turnWheel(bar, -40); // a third of a notch: one step of three lines
        }
        const int after = bar->value();
        // The extra 600 ms after release lets any pending repeat or queued step run, so the final
        // checks would catch a late move.
        QTest::qWait(600);
        QCOMPARE(errors, QStringList{QStringLiteral("Floating point division by zero.")});
        // The box shows the message with a full stop added, and exactly once. The bar stays at 11
        // the whole time, and black at 10 is never pushed.
        QCOMPARE(whenShown, 11);
        QCOMPARE(whenClosed, 11);
        QCOMPARE(after, 11);
        QCOMPARE(bar->value(), 11);
        QCOMPARE(form.Label5->text(), QStringLiteral("11"));
        QCOMPARE(form.ScrollBar3->value(), 10);
    }

    // Keys move the bar with focus by a small or large step, the wheel only a bar with focus.
    void keysAndWheelMoveTheFocusedBar_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<int>("change");
        // Arrow keys move one single step and Page keys one page step (10). One notch back on the
        // wheel moves three single steps. The same notch moves nothing when another bar has the
        // focus.
        QTest::newRow("Left") << "Left" << true << -1;
        QTest::newRow("Right") << "Right" << true << 1;
        QTest::newRow("Page Down") << "PageDown" << true << -10;
        QTest::newRow("Page Up") << "PageUp" << true << 10;
        QTest::newRow("wheel back, focused") << "wheel" << true << -3;
        QTest::newRow("wheel back, no focus") << "wheel" << false << 0;
    }
    void keysAndWheelMoveTheFocusedBar() {
        QFETCH(QString, input);
        QFETCH(bool, focused);
        QFETCH(int, change);
        TForm1 form;
        form.show();
        form.GroupBox1->show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QScrollBar* bar = form.ScrollBar7; // "Min Size:", 90, between 0 and "Discrim. Size:" 420
        (focused ? bar : form.ScrollBar9)->setFocus();
        QCOMPARE(bar->hasFocus(), focused);
        const int before = bar->value();
        if (input == "wheel")
            turnWheel(bar, -120);
        else
            QTest::keyClick(QApplication::focusWidget(),
                            input == "Left" ? Qt::Key_Left
                            : input == "Right" ? Qt::Key_Right
                            : input == "PageDown" ? Qt::Key_PageDown
                                                  : Qt::Key_PageUp);
        QCOMPARE(bar->value() - before, change);
        // ScrollBar9 must keep its value in every row, so no input leaked to the other bar.
        QCOMPARE(form.ScrollBar9->value(), 5);
    }

    void tabReachesEveryBar() {
        TForm1 form;
        form.show();
        form.GroupBox1->show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.RadioGroup1->item(0)->setFocus();
        QSet<QWidget*> reached;
        // Tab moves focus on from each focused widget, collecting every widget reached. The
        // 200-press cap ends the loop, since focus cycles forever, and the loop also stops if no
        // widget has focus.
        for (int k = 0; k < 200 && QApplication::focusWidget(); ++k) {
            reached.insert(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // Every setting of the Whole kind must have had keyboard focus at least once.
        for (const uptake::SettingInfo& info : uptake::kSettings)
            if (info.kind == uptake::SettingKind::Whole)
                QVERIFY2(reached.contains(form.settingControl(info.id)), info.control);
    }

    // Ctrl+Page Down / Up run "Do it" on the next / previous active row, also while a bar
    // has focus, whose Page keys stay its own.
    void ctrlPageKeysStepThroughActiveRows() {
        QTemporaryDir dir;
        QVERIFY(fillFolder(dir.path(), {"p0.png", "p1.png", "p2.png", "p3.png"}));
        TForm1 form;
        QStringList errors;
        loadFixture(form, &errors);
        // loadFixture has already loaded a picture, so this open replaces it with the four-file
        // folder, where row 0 is p0.png.
        form.handle([&] { form.OpenFile(dir.path() + "/p0.png"); });
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // Row 1 is made inactive, so stepping forward from row 0 skips it and lands on row 2.
        form.elements[1].inact->setChecked(true);
        form.ScrollBar7->setFocus();
        QTest::keyClick(form.ScrollBar7, Qt::Key_PageDown, Qt::ControlModifier);
        QCOMPARE(form.current, 2);
        QCOMPARE(form.windowTitle(), QStringLiteral("p2.png"));
        QTest::keyClick(form.ScrollBar7, Qt::Key_PageDown, Qt::ControlModifier);
        QCOMPARE(form.current, 3);
        // On the last row, another Ctrl+Page Down finds no later active row and leaves current
        // unchanged.
        QTest::keyClick(form.ScrollBar7, Qt::Key_PageDown, Qt::ControlModifier); // no row after the last
        QCOMPARE(form.current, 3);
        QTest::keyClick(form.ScrollBar7, Qt::Key_PageUp, Qt::ControlModifier);
        // Two steps back from row 3 go to row 2 and then, skipping inactive row 1, to row 0.
        // ScrollBar7 stays at 90, so the Page keys with Ctrl did not page the focused bar.
        QTest::keyClick(form.ScrollBar7, Qt::Key_PageUp, Qt::ControlModifier);
        QCOMPARE(form.current, 0);
        QCOMPARE(form.ScrollBar7->value(), 90);
        QCOMPARE(errors, QStringList());
    }

    // A settings file sets every control through its handler, in an order in which no
    // coupled bar is pushed; a refused file changes nothing and says why.
    void loadSettings_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("error"); // part of the message, or empty
        // The values move both partners of each pair past each other's current positions, so a
        // load in the wrong order would push a bar. Each error row gives a fragment the single
        // error message must contain.
        QTest::newRow("everything up, past the partners")
            << R"({"RedBlack": 200, "RedFull": 210, "NucMin": 500, "NucDiscrim": 600, "NucMax": 700})" << "";
        QTest::newRow("everything down, below the partners")
            << R"({"BlueBlack": 2, "BlueFull": 3, "NucMin": 1, "NucDiscrim": 2, "NucMax": 3, "NucExtra": 0})" << "";
        QTest::newRow("Sq. replaces Thr., boxes and channels")
            << R"({"RedSq": true, "RedThr": false, "LookForNuclei": true, "SmallAreas": false,
                  "NucleiChannel": "R", "SugarChannel": "B"})"
            << "";
        QTest::newRow("unknown name") << R"({"RedBlack": 30, "Nope": 1})" << "Nope";
        QTest::newRow("out of range") << R"({"RedBlack": 30, "NucExtra": 99})" << "NucExtra";
        QTest::newRow("not JSON") << "RedBlack = 30" << "was not loaded";
    }
    void loadSettings() {
        QFETCH(QString, json);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QFile file(dir.path() + "/s.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(json.toUtf8());
        file.close();
        TForm1 form;
        QStringList errors;
        loadFixture(form, &errors);
        // readSettings reads the controls, so before is what the window shows after the fixture
        // load.
        const uptake::Settings before = form.readSettings();
        uptake::Settings expected = before;
        // Only a valid file is applied to expected. For a refused file, expected stays equal to
        // before, so the comparison after loading checks that nothing changed.
        if (error.isEmpty())
            uptake::applySettingsJson(json.toStdString(), expected);
        // The total number of chain runs across the three colours shows whether any handler ran
        // during the load.
        auto chainRuns = [&form] { return form.bench.runs.red + form.bench.runs.green + form.bench.runs.blue; };
        const int runs = chainRuns();
        ModalDriver driver;
        driver.typed = file.fileName();
        driver.arm();
        form.LoadSettings1->trigger();
        QVERIFY(driver.sawFileDialog);
        QVERIFY2(driver.problem.isEmpty(), qPrintable(driver.problem));
        QCOMPARE(form.readSettings(), expected);
        if (error.isEmpty()) {
            QCOMPARE(errors, QStringList());
            // A successful load must run at least one chain, and every value label must show the
            // loaded value of its setting.
            QVERIFY(chainRuns() > runs);
            for (const uptake::SettingInfo& info : uptake::kSettings)
                if (info.valueLabel)
                    QCOMPARE(form.findChild<QLabel*>(info.valueLabel)->text(),
                             QString::number(info.get(expected)));
        } else {
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors[0].contains(error), qPrintable(errors[0]));
            // A refused file gives exactly one message and runs no chain.
            QCOMPARE(chainRuns(), runs);
        }
    }

    // A workbook's picture sheet gives its settings as a settings file does: through the
    // menu (one picture sheet: no question) and by sheet name.
    void loadSettingsFromWorkbook() {
        QTemporaryDir dir;
        uptake::Settings a, b;
        a.red = {3, 200, true, true, false, false};
        a.nucDiscrim = 300;
        a.blackenInRed = true;
        a.smallAreas = false;
        a.sugarChannel = uptake::FileChannel::G;
        a.calceinChannel = uptake::FileChannel::R;
        b.nucExtra = 0;
        b.nucleiChannel = uptake::FileChannel::R;
        b.sugarChannel = uptake::FileChannel::B;
        // The row holds only settings; its figures are empty because loading settings reads
        // nothing else from the sheet.
        auto row = [](const char* file, const uptake::Settings& s) {
            uptake::PictureResult r;
            r.file = file;
            r.snapshot = uptake::Snapshot{s, uptake::Figures{}};
            return r;
        };
        const std::string folder = dir.path().toStdString() + "/";
        // one.xlsx holds a single picture sheet, so loading through the menu needs no choice.
        // two.xlsx holds two sheets, so a sheet must be named.
        uptake::writeWorkbook(folder + "one.xlsx", folder, {row("a.png", a)});
        uptake::writeWorkbook(folder + "two.xlsx", folder, {row("a.png", a), row("b.png", b)});

        TForm1 form;
        QStringList errors;
        loadFixture(form, &errors);
        ModalDriver driver;
        driver.typed = dir.path() + "/one.xlsx";
        driver.arm();
        form.LoadSettings1->trigger();
        QVERIFY(driver.sawFileDialog);
        QVERIFY2(driver.problem.isEmpty(), qPrintable(driver.problem));
        QCOMPARE(form.readSettings(), a);
        // The part after the colon selects the sheet: "b" is expected to give b's settings.
        form.loadSettingsFile(dir.path() + "/two.xlsx:b");
        QCOMPARE(form.readSettings(), b);
        // A sheet name that is not in the workbook throws instead of showing an error box, and
        // leaves the settings as they were.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, form.loadSettingsFile(dir.path() + "/two.xlsx:c"));
        QCOMPARE(form.readSettings(), b);
        QCOMPARE(errors, QStringList());
    }

    void everySettingExplainsItself() {
        TForm1 form;
        for (const uptake::SettingInfo& info : uptake::kSettings) {
            QVERIFY2(!QString::fromUtf8(info.help).isEmpty(), info.control);
            // The window is never shown, so the tooltips must be set when the form is built.
            QCOMPARE(form.settingControl(info.id)->toolTip(), QString::fromUtf8(info.help));
        }
    }

    // Open remembers the last five folders and starts where the last one was.
    void openRemembersFolders() {
        // Six folders, one more than the list keeps. Each temporary folder is removed when the
        // test ends.
        QTemporaryDir dirs[6];
        for (auto& d : dirs)
            QVERIFY(fillFolder(d.path(), {"p.png"}));
        TForm1 form;
        QStringList errors;
        loadFixture(form, &errors);
        for (auto& d : dirs)
            form.handle([&] { form.OpenFile(d.path() + "/p.png"); });
        QCOMPARE(errors, QStringList());
        const QStringList recent = form.recentFolders();
        // The list keeps the five newest folders, newest first. dirs[0], opened first, is dropped,
        // and dirs[1] is now the oldest.
        QCOMPARE(recent.size(), 5);
        QCOMPARE(recent.first(), dirs[5].path() + "/");
        QCOMPARE(recent.last(), dirs[1].path() + "/");
        ModalDriver driver;
        driver.cancel = true;
        driver.arm();
        form.Open1->trigger();
        QVERIFY(driver.sawFileDialog);
        // The Open dialog starts in the newest folder, given without the trailing slash the list
        // uses.
        QCOMPARE(driver.seenDirectory, dirs[5].path());
        form.handle([&] { form.openRecent(recent.last()); });
        QCOMPARE(form.Label32->text(), dirs[1].path() + "/");
        QCOMPARE(form.windowTitle(), QStringLiteral("p.png"));
    }

    void windowFitsTheScreen_data() {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("fitted");
        // fittedSize limits the natural 1565 x 1070 size to the available area minus the frame.
        // 1920 - 0 keeps the width at 1565, and 1050 - 0 cuts the height to 1050. With a frame,
        // 1366 - 10 = 1356 and 738 - 30 = 708. An empty area leaves the natural size.
        QTest::newRow("1920 x 1080 holds it") << QSize(0, 0) << QRect(0, 0, 1920, 1050) << QSize(1565, 1050);
        QTest::newRow("1366 x 768 with a frame") << QSize(10, 30) << QRect(0, 0, 1366, 738) << QSize(1356, 708);
        QTest::newRow("unknown screen") << QSize(10, 30) << QRect() << QSize(1565, 1070);
    }
    void windowFitsTheScreen() {
        QFETCH(QSize, frame);
        QFETCH(QRect, available);
        QFETCH(QSize, fitted);
        QCOMPARE(TForm1::fittedSize(QSize(1565, 1070), frame, available), fitted);
    }

    // A window closed at another size comes back at it.
    void windowRemembersItsSize() {
        {
            TForm1 form;
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            form.resize(1200, 800);
            // The check waits, processing events, until the window reaches the new size before
            // closing it.
            QTRY_COMPARE(form.size(), QSize(1200, 800));
            form.close();
        }
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QSize restored = form.size();
        // The saved geometry is removed before the comparison. A failing QCOMPARE returns at once,
        // and removing it first means no later test starts at 1200 x 800.
        QSettings(QStringLiteral("Uptake"), QStringLiteral("uptake")).remove(QStringLiteral("window/geometry"));
        QCOMPARE(restored, QSize(1200, 800));
        // At 1200 x 800 the window is smaller than its client area, so the client scrolls.
        QVERIFY(form.scroller->horizontalScrollBar()->isVisible()); // the client scrolls
    }

    // The settings column's ticks and dots are dark on light, whatever their caption's colour.
    void indicatorsStandOut() {
        TForm1 form;
        form.show();
        auto luminance = [](const QColor& c) {
            // This is the WCAG relative luminance of an sRGB colour, and the next lines compute
            // the WCAG contrast ratio. Black on white gives (1 + 0.05) / (0 + 0.05) = 21, and the
            // test asks for at least 3.
            auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
        };
        QList<QAbstractButton*> buttons;
        for (auto* b : form.GroupBox1->findChildren<QCheckBox*>())
            buttons << b;
        for (auto* b : form.GroupBox1->findChildren<QRadioButton*>())
            buttons << b;
        // Requiring at least 24 buttons keeps the loop from passing with nothing to check if the
        // lookup found too few.
        QVERIFY(buttons.size() >= 24);
        for (QAbstractButton* b : buttons) {
            // Each button's Text colour is compared with its Base colour, the pair its tick or dot
            // is drawn with.
            const double a = luminance(b->palette().color(QPalette::Text));
            const double c = luminance(b->palette().color(QPalette::Base));
            const double ratio = (std::max(a, c) + 0.05) / (std::min(a, c) + 0.05);
            QVERIFY2(ratio >= 3.0, qPrintable(b->objectName() + " " + b->text()));
        }
        QCOMPARE(form.Label29->palette().color(QPalette::WindowText), QColor(Qt::black));
        QCOMPARE(form.Label30->palette().color(QPalette::WindowText), QColor(Qt::black));
    }

    // The splash shows without scroll bars, and the status bar sits below the client area.
    void splashFitsAndStatusBarIsBelow() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The test's screen (tests/app/screen_1920x1080.json) holds the whole window.
        QCOMPARE(form.screen()->size(), QSize(1920, 1080));
        QVERIFY(!form.scroller->horizontalScrollBar()->isVisible());
        QVERIFY(!form.scroller->verticalScrollBar()->isVisible());
        QCOMPARE(form.scroller->viewport()->size(), QSize(1565, 1030));
        QVERIFY(form.statusBar()->isVisible());
        // The status bar must not overlap the scroller, so it takes room below the client instead
        // of covering part of it.
        QVERIFY(!form.statusBar()->geometry().intersects(form.scroller->geometry()));
    }

    void failedOpenKeepsTheFolder() {
        QTemporaryDir dir;
        QVERIFY(fillFolder(dir.path(), {"p0.png", "p1.png"}));
        TForm1 form;
        QStringList errors;
        loadFixture(form, &errors);
        form.handle([&] { form.OpenFile(dir.path() + "/p1.png"); });
        QCOMPARE(errors, QStringList());
        // The pointer is only compared, never dereferenced. Seeing the same address afterwards
        // shows the rows were kept, not rebuilt.
        const QGroupBox* firstRow = form.elements[0].BG;
        const auto composite = pixelBytes(form.bench.images.composite);
        // The path points into a folder that does not exist. The failure must leave the folder,
        // file list, rows, current row, title and composite as they were after opening p1.png.
        form.handle([&] { form.OpenFile(dir.path() + "/gone/p0.png"); });
        QCOMPARE(errors.size(), 1);
        QCOMPARE(form.Label32->text(), dir.path() + "/");
        QCOMPARE(form.folder, dir.path().toStdString() + "/");
        QCOMPARE(form.files, (std::vector<std::string>{"p0.png", "p1.png"}));
        QCOMPARE(form.elements[0].BG, firstRow);
        QCOMPARE(form.current, 1);
        QCOMPARE(form.windowTitle(), QStringLiteral("p1.png"));
        QVERIFY(pixelBytes(form.bench.images.composite) == composite);
    }

    void channelAssignmentReloadsThePicture() {
        QTemporaryDir dir;
        QVERIFY(fillFolder(dir.path(), {"p0.png"}));
        TForm1 form;
        form.show();
        form.handle([&] { form.OpenFile(dir.path() + "/p0.png"); });
        const int loadsBefore = form.bench.runs.red;
        form.RadioGroup2->setItemIndex(0); // calcein from the file's red channel
        // Changing the assignment reloads the picture. The red chain runs once for the reload and
        // once more afterwards, two runs in all.
        QCOMPARE(form.bench.runs.red, loadsBefore + 2); // the load's chain, then the chain again
        const uptake::BmpBuffer& raw = form.bench.images.picture;
        const uptake::BmpBuffer& rawGreen = form.bench.images.rawGreen;
        // p starts at 55 and advances by 4 * 997 = 3988, a multiple of 4, so it keeps the same
        // position within each four-byte group. rawGreen's byte p + 1 must copy the picture's byte
        // p + 2, and its byte p + 2 must be zero.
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
        // Checking "Sq." clears "Thr.", and the red chain runs twice for the click. Unchecking
        // "Sq." leaves "Thr." off and runs once.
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
        // Min at 500 pushes "Discrim." to 501, one above it. The push updates Label34 and costs
        // one blue run in all.
        form.ScrollBar7->setValue(500);
        QCOMPARE(form.ScrollBar10->value(), 501);
        QCOMPARE(form.Label34->text(), QStringLiteral("501"));
        QCOMPARE(form.bench.runs.blue - runs, 1);
        form.ScrollBar7->setValue(90);
        form.ScrollBar10->setValue(420);
        runs = form.bench.runs.blue;
        // Max at 50 cascades: "Discrim." goes to 49 and Min to 48, each one below the next. The
        // blue chain still runs only once.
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
        // Anything recorded while setting up is cleared, so only the failing step's messages are
        // compared.
        errors.clear();
        form.ScrollBar4->setValue(11);
        QCOMPARE(errors, QStringList{QStringLiteral("Floating point division by zero.")});
        QCOMPARE(form.ScrollBar3->value(), 4);
        QCOMPARE(form.ScrollBar4->value(), 11);
        QCOMPARE(form.Label3->text(), QStringLiteral("4"));
        QCOMPARE(form.Label5->text(), QStringLiteral("11"));
        // After the failed step, the red view, the composite and the curve must match what they
        // were before it, while both bars and labels show the new positions.
        QVERIFY(pixelBytes(form.bench.images.redDisplay) == display);
        QVERIFY(pixelBytes(form.bench.images.composite) == composite);
        QVERIFY(form.bench.images.redCurve == curve);
    }

    void corruptPictureGivesOneErrorBoxAndKeepsTheViews() {
        QTemporaryDir dir;
        QVERIFY(fillFolder(dir.path(), {"good.png"}));
        QFile bad(dir.path() + "/bad.png");
        QVERIFY(bad.open(QIODevice::WriteOnly));
        // The file has a .png name but its content is not a decodable picture.
        bad.write("\x89PNG\r\n\x1a\n not really a picture");
        bad.close();
        TForm1 form;
        form.show();
        form.handle([&] { form.OpenFile(dir.path() + "/good.png"); });
        const auto before = pixelBytes(form.bench.images.composite);
        ModalDriver driver;
        driver.arm();
        // The driver records the error box instead of answering a file dialog. Row 0 becomes
        // current even though its load fails, while the composite keeps the pixels of good.png.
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
        // Seeds come from the nuclei analysis turned on by CheckBox13. Without seeds, Button2
        // would have nothing to paint.
        QVERIFY(!form.bench.nuclei.viableSeeds.empty());
        const auto composite = pixelBytes(form.bench.images.composite);
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        const auto painted = pixelBytes(form.bench.images.composite);
        QVERIFY(painted != composite);
        std::size_t white = 0;
        // The pixel data is read in groups of four bytes, counting the groups whose first three
        // bytes are all 255.
        for (std::size_t i = 0; i < painted.size(); i += 4)
            white += painted[i] == 255 && painted[i + 1] == 255 && painted[i + 2] == 255;
        QVERIFY(white > 1000);
        // Turning the box off and on again rebuilds the composite. The watershed painting
        // disappears and the bytes match the composite from before the click.
        form.CheckBox14->setChecked(false); // any blue-chain setting rebuilds the composite
        form.CheckBox14->setChecked(true);
        QVERIFY(pixelBytes(form.bench.images.composite) == composite);
    }

    void fullStopRule_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // A full stop is added unless the message already ends in '.', '!' or ')'. A trailing '?'
        // or a digit still gets one, as in "code 7.".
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
    // Turns the wheel over a bar by delta eighths of a degree.
    static void turnWheel(QScrollBar* bar, int delta) {
        // The point is the bar's centre in local coordinates. The global position is mapped from
        // it, so the event looks as if it happened over the bar.
        const QPointF at(bar->width() / 2.0, bar->height() / 2.0);
        // Only angleDelta carries the turn, with no pixel delta, as from a notched wheel. By Qt's
        // convention, 120 is one notch.
        QWheelEvent wheel(at, bar->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // sendEvent delivers the event straight to the bar and returns once it is handled, so the
        // caller can read the new value at once, whichever widget has the focus.
        QCoreApplication::sendEvent(bar, &wheel);
    }

    // Loads a real picture; errors shown afterwards are collected in errors (or fail the
    // test when none is given).
    static void loadFixture(TForm1& form, QStringList* errors = nullptr) {
        // The box is replaced before the window opens anything, so errors during the fixture load
        // are collected too. With no list given, any box fails the test.
        form.errorBox = [errors](const QString& m, const QString&) {
            if (errors)
                *errors << m;
            else
                QFAIL(qPrintable("unexpected error box: " + m));
        };
        form.show();
        // The fixture is a real picture, so the chains run on genuine data; the folder sets made
        // by fillFolder serve only as file lists and rows.
        form.handle([&] { form.OpenFile(kFixtures + "/setC/cells_frame2.png"); });
        QVERIFY(form.bench.hasPicture());
    }
};

// QTEST_MAIN builds the application object and runs every private slot in order of declaration.
// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
