// The window on the screen it runs on (see tests/app/CMakeLists.txt for the screens): it
// fits, the four views shrink together and stay square and sharp, the settings column
// scrolls on its own while "Path:" and "All to Excel" stay in sight; on a screen that
// holds the whole window, every control is where it always was.
#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include "app/tform1.h"
#include "tests/app/window_test_util.h"

namespace {

// The part of w not hidden by the scroll areas it sits in, in global coordinates.
QRect visibleGlobal(const QWidget* w) {
    QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        r &= QRect(p->mapToGlobal(QPoint(0, 0)), p->size());
    return r;
}

bool wholeInSight(const QWidget* w, const QRect& screen) {
    const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    if (visibleGlobal(w) != r || !screen.contains(r)) {
        qWarning() << w->objectName() << "at" << r << "seen" << visibleGlobal(w) << "screen" << screen;
        return false;
    }
    return true;
}

// Every pixel the view paints is one of the working pixels near the one it stands for:
// shrunk or enlarged by nearest neighbour, never blended.
bool paintsNearestNeighbour(ImageView* view) {
    const QImage source = view->shownImage().convertToFormat(QImage::Format_RGB32);
    const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (source.isNull() || shown.isNull())
        return false;
    const qreal dpr = view->devicePixelRatioF();
    if (shown.width() != qRound(view->width() * dpr) || shown.height() != qRound(view->height() * dpr)) {
        qWarning() << "painted at" << shown.size() << "for" << view->size() << "x" << dpr;
        return false;
    }
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const int sx = x * source.width() / shown.width(), sy = y * source.height() / shown.height();
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const int u = sx + dx, v = sy + dy;
                    found = u >= 0 && v >= 0 && u < source.width() && v < source.height() &&
                            source.pixel(u, v) == shown.pixel(x, y);
                }
            if (!found) {
                qWarning() << "blended pixel at" << x << y;
                return false;
            }
        }
    }
    return true;
}

} // namespace

class TestScreens : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QSettings(QStringLiteral("Uptake"), QStringLiteral("uptake")).remove(QStringLiteral("window/geometry"));
    }

    void theWindowFitsTheScreen() {
        QTemporaryDir dir;
        QVERIFY(uptake::testing::fillFolder(dir.path(), {"a.png", "b.png", "c.png"}));
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QRect screen = form.screen()->availableGeometry();
        QVERIFY(screen.contains(form.frameGeometry()));
        if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2"))
            QCOMPARE(form.devicePixelRatioF(), 2.0); // drawn with two device pixels a pixel
        form.handle([&] { form.OpenFile(dir.path() + "/a.png"); });
        form.CheckBox13->setChecked(true);
        QApplication::processEvents();

        const int side = form.Image1->width();
        for (ImageView* v : {form.Image1, form.Image2, form.Image3, form.Image4}) {
            QCOMPARE(v->size(), QSize(side, side));
            QVERIFY(paintsNearestNeighbour(v));
        }
        QCOMPARE(form.Image4->pos(), QPoint(side + 6, side + 6));
        QVERIFY(wholeInSight(form.Button1, screen));
        QVERIFY(wholeInSight(form.Label31, screen));
        // The views address the working pixels whatever their size on the screen.
        QCOMPARE(form.Image1->shownImage().size(), QSize(512, 512));

        if (screen.height() >= TForm1::kClientHeight + form.menuBar()->height() + form.statusBar()->height()) {
            // Room for all of it: the layout of a full-size screen, to the pixel.
            QCOMPARE(side, 512);
            QCOMPARE(form.Image1->geometry(), QRect(3, 3, 512, 512));
            QCOMPARE(form.Image2->geometry(), QRect(3, 518, 512, 512));
            QCOMPARE(form.Image3->geometry(), QRect(518, 3, 512, 512));
            QCOMPARE(form.Image4->geometry(), QRect(518, 518, 512, 512));
            QCOMPARE(form.GroupBox1->geometry(), QRect(1035, 0, 539, 1014));
            QCOMPARE(form.Panel14->geometry(), QRect(10, 961, 511, 50));
            QCOMPARE(form.Button1->geometry(), QRect(427, 14, 75, 25));
            QCOMPARE(form.client->size(), QSize(1574, 1030));
            QVERIFY(!form.settingsScroller->verticalScrollBar()->isVisible());
            // The controls stand where they stood on GroupBox1.
            QCOMPARE(form.GroupBox6->mapTo(form.GroupBox1, QPoint(0, 0)), QPoint(10, 17));
            QCOMPARE(form.GroupBox5->mapTo(form.GroupBox1, QPoint(0, 0)), QPoint(11, 445));
            QCOMPARE(form.ScrollBox1->mapTo(form.GroupBox1, QPoint(0, 0)), QPoint(10, 580));
            QCOMPARE(form.ScrollBox1->size(), QSize(512, 379));
        } else {
            // Smaller: the views shrink, the settings column scrolls on its own, and
            // "All to Excel" stays where it is while it does.
            QVERIFY(side < 512);
            for (ImageView* v : {form.Image1, form.Image2, form.Image3, form.Image4})
                QVERIFY(wholeInSight(v, screen));
            QVERIFY(wholeInSight(form.GroupBox1, screen));
            QVERIFY(!form.scroller->horizontalScrollBar()->isVisible());
            QVERIFY(!form.scroller->verticalScrollBar()->isVisible());
            QScrollBar* bar = form.settingsScroller->verticalScrollBar();
            QVERIFY(bar->isVisible());
            QVERIFY(bar->maximum() > 0);
            const QPoint button = form.Button1->mapToGlobal(QPoint(0, 0));
            bar->setValue(bar->maximum());
            QApplication::processEvents();
            QCOMPARE(form.Button1->mapToGlobal(QPoint(0, 0)), button);
            QVERIFY(wholeInSight(form.ScrollBox1, screen)); // the result rows at the bottom
            bar->setValue(0);
            QApplication::processEvents();
            QVERIFY(wholeInSight(form.GroupBox6, screen)); // the channel assignment at the top
        }
    }

    // The splash, too, fits before any picture is open.
    void theSplashFits() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QRect screen = form.screen()->availableGeometry();
        QVERIFY(screen.contains(form.frameGeometry()));
        QVERIFY(wholeInSight(form.Image12, screen));
        QVERIFY(!form.scroller->horizontalScrollBar()->isVisible());
        QVERIFY(!form.scroller->verticalScrollBar()->isVisible());
    }
};

QTEST_MAIN(TestScreens)
#include "test_screens.moc"
