#include "app/tform1.h"

#include <algorithm>

#include <QStyle>

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMenuBar>
#include <QMouseEvent>
#include <QMessageBox>
#include <QPainter>
#include <QRadialGradient>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>

#include "pipeline/folder.h"
#include "watershed/watershed.h"

using namespace uptake;

namespace {

// Ends the handler that set a control from code when that control's handler failed;
// the error itself is already recorded.
struct HandlerAborted : std::exception {
    const char* what() const noexcept override { return "handler aborted"; }
};

QLabel* makeLabel(QWidget* parent, int x, int y, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->move(x, y);
    l->adjustSize();
    return l;
}

// A settings control: range, start value, steps and name from the settings table.
QScrollBar* makeBar(QWidget* parent, int x, int y, int w, int h, SettingId id) {
    const SettingInfo& info = settingInfo(id);
    auto* b = new QScrollBar(Qt::Horizontal, parent);
    b->setObjectName(QLatin1String(info.control));
    b->setGeometry(x, y, w, h);
    b->setRange(info.min, info.max);
    b->setSingleStep(info.smallStep);
    b->setPageStep(info.largeStep);
    b->setValue(info.start);
    b->setToolTip(QString::fromUtf8(info.help));
    b->setFocusPolicy(Qt::StrongFocus); // Tab reaches it; arrows and Page Up/Down move it
    // A setting, not a view to scroll: Left, Down, Page Down and the wheel turned back
    // lower the value, as on a slider (a scroll bar's own keys run the other way).
    b->setInvertedControls(false);
    return b;
}

QCheckBox* makeCheck(QWidget* parent, int x, int y, int w, int h, const QString& text, SettingId id) {
    const SettingInfo& info = settingInfo(id);
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(QLatin1String(info.control));
    c->setGeometry(x, y, w, h);
    c->setChecked(info.start != 0);
    c->setToolTip(QString::fromUtf8(info.help));
    darkIndicator(c);
    return c;
}

// The label under a bar that shows its value. It is as wide as the bar's widest value
// and centred where the start value's text stood, so that no value is ever cut off.
QLabel* makeValueLabel(QWidget* parent, int x, int y, SettingId id) {
    const SettingInfo& info = settingInfo(id);
    QLabel* l = makeLabel(parent, x, y, QString::number(info.start));
    l->setObjectName(QLatin1String(info.valueLabel));
    const QFontMetrics fm = l->fontMetrics();
    const int widest = std::max(fm.horizontalAdvance(QString::number(info.min)),
                                fm.horizontalAdvance(QString::number(info.max)));
    const int width = std::max(l->width(), widest + 2);
    const int centre2 = 2 * x + l->width(); // twice the centre, so odd widths stay put
    l->setGeometry((centre2 - width) / 2, y, width, l->height());
    l->setAlignment(Qt::AlignCenter);
    return l;
}

RadioGroup* makeChannelGroup(QWidget* parent, int x, int y, const QString& caption, SettingId id) {
    auto* g = new RadioGroup(parent, caption, settingInfo(id).start);
    g->setObjectName(QLatin1String(settingInfo(id).control));
    g->setToolTip(QString::fromUtf8(settingInfo(id).help));
    for (int i = 0; i < 3; ++i)
        darkIndicator(g->item(i));
    g->setGeometry(x, y, 153, 38);
    return g;
}

QGroupBox* makeGroup(QWidget* parent, int x, int y, int w, int h, const QString& caption, Color color) {
    auto* g = new QGroupBox(caption, parent);
    g->setGeometry(x, y, w, h);
    setBackground(g, color);
    return g;
}

Panel* makePanel(QWidget* parent, int x, int y, int w, int h, Color color) {
    auto* p = new Panel(parent, color);
    p->setGeometry(x, y, w, h);
    return p;
}

// The splash picture: a few stained cells on a dark field.
QImage splashPicture() {
    QImage img(512, 512, QImage::Format_RGB32);
    img.fill(QColor(12, 12, 20));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const int cells[][3] = {{140, 160, 46}, {330, 120, 40}, {250, 300, 52}, {400, 360, 38}, {120, 380, 42}};
    p.setPen(QPen(QColor(40, 200, 70), 5));
    p.drawLine(140, 160, 250, 300);
    p.drawLine(250, 300, 400, 360);
    p.drawLine(330, 120, 250, 300);
    p.drawLine(120, 380, 250, 300);
    for (const auto& c : cells) {
        QRadialGradient g(c[0], c[1], c[2]);
        g.setColorAt(0, QColor(60, 230, 90));
        g.setColorAt(1, QColor(10, 90, 30));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(QPoint(c[0], c[1]), c[2], c[2]);
        p.setBrush(QColor(50, 80, 230));
        p.drawEllipse(QPoint(c[0], c[1]), c[2] / 2, c[2] / 2 - 4);
    }
    p.setPen(QColor(230, 230, 230));
    QFont f = p.font();
    f.setPixelSize(44);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 430, 512, 60), Qt::AlignCenter, QStringLiteral("Uptake"));
    return img;
}

} // namespace

std::array<Panel*, kFigureCount> graphelement::captionPanels() const {
    return {nucdes,     alivenucdes, celgrndes,    Neurgrndes,   neurareades,
            celreddes, neurreddes,  neurredPNdes, celredintdes, neurredintdes};
}
std::array<QLabel*, kFigureCount> graphelement::captionLabels() const {
    return {nuclab,     alivenuclab, celgrnlab,    Neurgrnlab,   neurarealab,
            celredlab, neurredlab,  neurredPNlab, celredintlab, neurredintlab};
}
std::array<Panel*, kFigureCount> graphelement::valuePanels() const {
    return {nuctxt,     alivenuctxt, celgrntxt,    neurgrntxt,   neurareatxt,
            celredtxt, neurredtxt,  neurredPNtxt, celredinttxt, neurredinttxt};
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    // A Tahoma-metric font ships in a folder fontconfig does not scan; without it the
    // window quietly keeps the default font.
    static const bool tahomaLoaded =
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")) >= 0;
    Q_UNUSED(tahomaLoaded);
    setWindowTitle(tr("Form1"));
    setWindowIcon(QIcon(QPixmap::fromImage(splashPicture().scaled(64, 64))));
    resize(1580, 1072);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11); // Tahoma 8 point at 96 pixels per inch
    setFont(font);
    setBackground(this, clBtnFace);
    setTextColor(this, clWindowText);

    buildMenus();

    statusBar()->setSizeGripEnabled(false);
    errorBox = [this](const QString& message, const QString& detail) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Uptake"), message, QMessageBox::Ok, this);
        if (!detail.isEmpty())
            box.setDetailedText(detail);
        box.exec();
    };
    openWorkbook = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    buildControls();
}

TForm1::~TForm1() = default;

void TForm1::buildControls() {
    scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    client = new QWidget;
    client->resize(kSplashWidth, kClientHeight);
    scroller->setWidget(client);
    setCentralWidget(scroller);
    scroller->installEventFilter(this); // the views follow the window's height

    auto view = [this](int x, int y) {
        auto* v = new ImageView(client);
        v->setGeometry(x, y, 512, 512);
        return v;
    };
    Image1 = view(3, 3);
    Image2 = view(3, 518);
    Image3 = view(518, 3);
    Image4 = view(518, 518);
    Image5 = view(3, 3);
    Image6 = view(3, 3);
    Image7 = view(3, 3);
    Image8 = view(3, 3);
    for (ImageView* hidden : {Image5, Image6, Image7, Image8})
        hidden->hide();
    Image1->showBuffer(&bench.images.redDisplay);
    Image2->showBuffer(&bench.images.greenDisplay);
    Image3->showBuffer(&bench.images.blueDisplay);
    Image4->showBuffer(&bench.images.composite);
    Image5->showBuffer(&bench.images.rawRed);
    Image6->showBuffer(&bench.images.rawGreen);
    Image7->showBuffer(&bench.images.rawBlue);
    Image8->showBuffer(&bench.images.picture);
    Image12 = view(480, 218);
    Image12->showImage(splashPicture());

    GroupBox1 = new QGroupBox(tr("Settings"), client);
    GroupBox1->setGeometry(1035, 0, 539, 1014);
    setTextColor(GroupBox1, clWhite);
    GroupBox1->hide();
    // The settings and the result rows scroll on their own when the screen is too low
    // for the column; "Path:" and "All to Excel" (Panel14) stay below, always in sight.
    // The scroll area is see-through, so at full height the column looks as it did
    // when the controls sat on GroupBox1 itself.
    settingsScroller = new QScrollArea(GroupBox1);
    settingsScroller->setObjectName(QStringLiteral("settingsScroller"));
    settingsScroller->setGeometry(0, 0, 539, kPaneHeight);
    settingsScroller->setFrameShape(QFrame::NoFrame);
    settingsScroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    settingsScroller->setAutoFillBackground(false);
    settingsScroller->viewport()->setAutoFillBackground(false);
    settingsPane = new QWidget;
    settingsPane->resize(539, kPaneHeight);
    settingsScroller->setWidget(settingsPane);
    settingsPane->setAutoFillBackground(false); // setWidget turned it on

    GroupBox6 = makeGroup(settingsPane, 10, 17, 511, 72, tr("Channel assignment"), clSilver);
    RadioGroup1 = makeChannelGroup(GroupBox6, 14, 18, tr("Sugar - in red"), SettingId::SugarChannel);
    RadioGroup2 = makeChannelGroup(GroupBox6, 179, 18, tr("Calcein - in green"), SettingId::CalceinChannel);
    RadioGroup3 = makeChannelGroup(GroupBox6, 343, 18, tr("Nuclei - in blue"), SettingId::NucleiChannel);

    // One contrast group: black panel, full panel, options panel, curve panel.
    struct CurveControls {
        Panel *black, *full, *options, *plot;
        QLabel *blackCaption, *blackValue, *fullCaption, *fullValue;
        QScrollBar *blackBar, *fullBar;
        QCheckBox *exp, *sq, *thr, *inv;
        QLabel *expLabel, *sqLabel, *thrLabel, *invLabel;
        ImageView* curve;
    };
    // first is the curve's "Black at:"; the table lists its six settings in a row.
    auto curveGroup = [](QGroupBox* g, int top, SettingId first) {
        auto id = [first](int k) { return static_cast<SettingId>(static_cast<int>(first) + k); };
        CurveControls c{};
        setTextColor(g, clBlack);
        c.black = makePanel(g, 14, top, 98, 78, clBtnShadow);
        c.full = makePanel(g, 118, top, 98, 78, clBtnShadow);
        c.options = makePanel(g, 222, top, 68, 78, clBtnShadow);
        c.plot = makePanel(g, 295, top, 201, 78, clBtnShadow);
        c.blackCaption = makeLabel(c.black, 24, 6, tr("Black at:"));
        c.blackValue = makeValueLabel(c.black, 42, 58, id(0));
        c.blackBar = makeBar(c.black, 5, 31, 90, 17, id(0));
        c.fullCaption = makeLabel(c.full, 30, 6, tr("Full at:"));
        c.fullValue = makeValueLabel(c.full, 37, 58, id(1));
        c.fullBar = makeBar(c.full, 4, 31, 90, 17, id(1));
        c.exp = makeCheck(c.options, 9, 3, 16, 17, QString(), id(2));
        c.sq = makeCheck(c.options, 9, 21, 16, 17, QString(), id(3));
        c.thr = makeCheck(c.options, 9, 39, 16, 17, QString(), id(4));
        c.inv = makeCheck(c.options, 9, 58, 16, 17, QString(), id(5));
        c.expLabel = makeLabel(c.options, 28, 4, tr("Exp."));
        c.sqLabel = makeLabel(c.options, 27, 22, tr("Sq."));
        c.thrLabel = makeLabel(c.options, 28, 41, tr("Thr."));
        c.invLabel = makeLabel(c.options, 28, 59, tr("Inv."));
        c.plot->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        c.plot->setLineWidth(1);
        c.curve = new ImageView(c.plot);
        c.curve->setGeometry(1, 1, kCurveWidth, kCurveHeight);
        return c;
    };

    GroupBox2 = makeGroup(settingsPane, 10, 94, 512, 112, tr("Contrast/brightness"), clRed);
    const CurveControls red = curveGroup(GroupBox2, 21, SettingId::RedBlack);
    Panel1 = red.black, Panel2 = red.full, Panel3 = red.options, Panel4 = red.plot;
    Label2 = red.blackCaption, Label3 = red.blackValue, Label4 = red.fullCaption, Label5 = red.fullValue;
    ScrollBar3 = red.blackBar, ScrollBar4 = red.fullBar;
    CheckBox2 = red.exp, CheckBox3 = red.sq, CheckBox4 = red.thr, CheckBox5 = red.inv;
    Label6 = red.expLabel, Label8 = red.sqLabel, Label9 = red.thrLabel, Label10 = red.invLabel;
    Image9 = red.curve;

    GroupBox3 = makeGroup(settingsPane, 10, 210, 512, 109, tr("Contrast/brightness"), clLime);
    const CurveControls green = curveGroup(GroupBox3, 20, SettingId::GreenBlack);
    Panel5 = green.black, Panel6 = green.full, Panel7 = green.options, Panel8 = green.plot;
    Label1 = green.blackCaption, Label7 = green.blackValue, Label11 = green.fullCaption, Label12 = green.fullValue;
    ScrollBar1 = green.blackBar, ScrollBar2 = green.fullBar;
    CheckBox1 = green.exp, CheckBox6 = green.sq, CheckBox7 = green.thr, CheckBox8 = green.inv;
    Label13 = green.expLabel, Label14 = green.sqLabel, Label15 = green.thrLabel, Label16 = green.invLabel;
    Image10 = green.curve;

    GroupBox4 = makeGroup(settingsPane, 10, 325, 512, 112, tr("Contrast/brightness"), clBlue);
    const CurveControls blue = curveGroup(GroupBox4, 21, SettingId::BlueBlack);
    Panel9 = blue.black, Panel10 = blue.full, Panel11 = blue.options, Panel12 = blue.plot;
    Label17 = blue.blackCaption, Label18 = blue.blackValue, Label19 = blue.fullCaption, Label20 = blue.fullValue;
    ScrollBar5 = blue.blackBar, ScrollBar6 = blue.fullBar;
    CheckBox9 = blue.exp, CheckBox10 = blue.sq, CheckBox11 = blue.thr, CheckBox12 = blue.inv;
    Label21 = blue.expLabel, Label22 = blue.sqLabel, Label23 = blue.thrLabel, Label24 = blue.invLabel;
    Image11 = blue.curve;
    Image9->showCanvas(&bench.images.redCurve);
    Image10->showCanvas(&bench.images.greenCurve);
    Image11->showCanvas(&bench.images.blueCurve);

    GroupBox5 = makeGroup(settingsPane, 11, 445, 512, 131, tr("Nuclear settings"), clSilver);
    CheckBox13 = makeCheck(GroupBox5, 10, 36, 97, 16, tr("Look for nuclei"), SettingId::LookForNuclei);
    Label25 = makeLabel(GroupBox5, 126, 18, tr("Min Size:"));
    ScrollBar7 = makeBar(GroupBox5, 100, 36, 90, 17, SettingId::NucMin);
    Label26 = makeValueLabel(GroupBox5, 144, 59, SettingId::NucMin);
    Label33 = makeLabel(GroupBox5, 212, 18, tr("Discrim. Size:"));
    ScrollBar10 = makeBar(GroupBox5, 200, 36, 90, 17, SettingId::NucDiscrim);
    Label34 = makeValueLabel(GroupBox5, 231, 59, SettingId::NucDiscrim);
    Label27 = makeLabel(GroupBox5, 323, 18, tr("Max Size:"));
    ScrollBar8 = makeBar(GroupBox5, 300, 36, 90, 17, SettingId::NucMax);
    Label28 = makeValueLabel(GroupBox5, 341, 59, SettingId::NucMax);
    Shape1 = new Shape(GroupBox5, clYellow);
    Shape1->setGeometry(24, 90, 25, 25);
    Label35 = makeLabel(GroupBox5, 54, 95, tr("Excluded"));
    Shape2 = new Shape(GroupBox5, clLime);
    Shape2->setGeometry(110, 90, 25, 25);
    Label36 = makeLabel(GroupBox5, 140, 95, tr("Non-viable"));
    Shape3 = new Shape(GroupBox5, clRed);
    Shape3->setGeometry(209, 90, 25, 25);
    Label37 = makeLabel(GroupBox5, 239, 95, tr("Viable"));
    for (QLabel* l : {Label25, Label26, Label33, Label34, Label27, Label28, Label35, Label36, Label37})
        setTextColor(l, clBlack);
    Button2 = new QPushButton(tr("Watershed"), GroupBox5);
    Button2->setGeometry(318, 100, 75, 25);
    setTextColor(Button2, clBlack);
    Panel15 = makePanel(GroupBox5, 399, 16, 109, 109, clSilver);
    Panel15->setLoweredBevel();
    Label29 = makeLabel(Panel15, 17, 2, tr("Extra free area:"));
    ScrollBar9 = makeBar(Panel15, 12, 20, 90, 17, SettingId::NucExtra);
    Label30 = makeValueLabel(Panel15, 57, 43, SettingId::NucExtra);
    setTextColor(Label29, clBlack); // like the other nuclear labels
    setTextColor(Label30, clBlack);
    CheckBox15 = makeCheck(Panel15, 12, 58, 90, 17, tr("Blacken in Red"), SettingId::BlackenInRed);
    CheckBox14 = makeCheck(Panel15, 12, 83, 127, 17, tr("Small areas"), SettingId::SmallAreas);
    setTextColor(CheckBox15, clWhite);
    darkIndicator(CheckBox15); // white caption, dark tick

    ScrollBox1 = new QScrollArea(settingsPane);
    ScrollBox1->setGeometry(10, 580, 512, 379);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    Panel13 = new Panel(nullptr, clSilver);
    Panel13->resize(508, 375);
    setTextColor(Panel13, clWhite);
    ScrollBox1->setWidget(Panel13);
    connect(ScrollBox1->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeRows(); });

    Panel14 = makePanel(GroupBox1, 10, 961, 511, 50, clSilver);
    Label31 = makeLabel(Panel14, 10, 15, tr("Path:"));
    Label32 = makeLabel(Panel14, 40, 15, QStringLiteral("-"));
    setTextColor(Label31, clBlack);
    setTextColor(Label32, clBlack);
    Button1 = new QPushButton(tr("All to Excel"), Panel14);
    Button1->setGeometry(427, 14, 75, 25);
    setTextColor(Button1, clBlack);

    m_built = true;
    connectSettings();
    connect(Button1, &QPushButton::clicked, this, [this] { handle([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { handle([this] { Button2Click(); }); });
}

void TForm1::closeEvent(QCloseEvent* e) {
    QSettings(QStringLiteral("Uptake"), QStringLiteral("uptake"))
        .setValue(QStringLiteral("window/geometry"), saveGeometry());
    QMainWindow::closeEvent(e);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    if (watched == scroller && e->type() == QEvent::Resize)
        fitClient();
    // A bar turns with the wheel only once it has focus; over any other bar the wheel
    // scrolls what holds the bar, as a page does, instead of changing a setting unseen.
    if (e->type() == QEvent::Wheel) {
        auto* bar = qobject_cast<QScrollBar*>(watched);
        if (bar && !bar->hasFocus()) {
            e->ignore();
            return true; // ignored, so it goes on to the bar's parents
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

void TForm1::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (!m_shown) {
        m_shown = true;
        tim();
    }
}

QSize TForm1::fittedSize(QSize wanted, QSize frame, QRect available) {
    if (available.isEmpty())
        return wanted;
    return wanted.boundedTo(available.size() - frame);
}

void TForm1::tim() {
    // The status bar (export messages) sits below the client area, not over it. A
    // screen that cannot hold the whole client gets a smaller window whose client
    // scrolls; the size and place the user left it at come back.
    const int menu = menuBar()->sizeHint().height();
    const int status = statusBar()->sizeHint().height();
    const QByteArray saved = QSettings(QStringLiteral("Uptake"), QStringLiteral("uptake"))
                                 .value(QStringLiteral("window/geometry"))
                                 .toByteArray();
    if (saved.isEmpty() || !restoreGeometry(saved)) {
        const QSize frame = frameGeometry().size() - geometry().size();
        const QRect available = screen() ? screen()->availableGeometry() : QRect();
        resize(fittedSize(QSize(kSplashWidth, kClientHeight + menu + status), frame, available));
        if (!available.isEmpty())
            move(available.center() - rect().center());
    }
    fitClient();
}

void TForm1::fitClient() {
    if (!m_built)
        return; // a resize while the controls are being made
    // The four views take the height there is, up to their working size of 512 and down
    // to kMinViewSide, below which the client scrolls. Everything else keeps its size:
    // the settings column follows the views and scrolls on its own.
    const QSize area = scroller->size();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroller);
    const int columnWidth = GroupBox1->isHidden() ? kSplashWidth - 2 * 512 : kClientWidth - 2 * 512;
    auto sideFor = [](int height) { return std::clamp((height - 6) / 2, kMinViewSide, 512); };
    int side = sideFor(area.height());
    // Shrunk views leave room for a horizontal scroll bar if the width needs one. At
    // full height the layout stays as it always was, and a window narrower than the
    // client (the splash's width after Open) scrolls.
    if (side < 512 && 2 * side + columnWidth > area.width())
        side = sideFor(area.height() - bar);
    const int height = 2 * side + 6;
    client->resize(2 * side + columnWidth, height);

    Image1->setGeometry(3, 3, side, side);
    Image2->setGeometry(3, side + 6, side, side);
    Image3->setGeometry(side + 6, 3, side, side);
    Image4->setGeometry(side + 6, side + 6, side, side);
    for (ImageView* hidden : {Image5, Image6, Image7, Image8})
        hidden->setGeometry(3, 3, side, side);
    Image12->setGeometry(480 * side / 512, 218 * side / 512, side, side);

    const int column = height - 16;
    GroupBox1->setGeometry(2 * side + 11, 0, 539, column);
    Panel14->move(10, column - 53);
    // Shrunk, the scrolling part starts below the caption "Settings", so that nothing
    // scrolls over it; at full height the column is as it always was.
    const int top = side == 512 ? 0 : 14;
    settingsScroller->setGeometry(0, top, 539, column - 53 - top);
}

// ---- Errors -------------------------------------------------------------------------

QString TForm1::withFullStop(QString message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        message += QLatin1Char('.');
    return message;
}

void TForm1::handle(const std::function<void()>& body) {
    ++m_handlerDepth;
    try {
        body();
    } catch (const HandlerAborted&) {
        // The nested handler that failed has recorded its error.
    } catch (const std::exception& e) {
        if (!m_failed) {
            m_failed = true;
            m_error = QString::fromStdString(e.what());
        }
    }
    --m_handlerDepth;
    if (m_handlerDepth == 0) {
        refreshViews();
        if (m_failed) {
            m_failed = false;
            releaseBars();
            errorBox(withFullStop(m_error), QString());
        }
    }
}

void TForm1::releaseBars() {
    // A bar held by its arrow (or page area) repeats its step on a timer, and the error
    // box's own event loop would keep that timer running: each repeat would move the bar
    // on and fail again behind the box. The bar is let go as if the button came up; the
    // real release that follows then finds nothing pressed.
    for (QWidget* control : m_settingControls) {
        auto* bar = qobject_cast<QScrollBar*>(control);
        if (!bar)
            continue;
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(0, 0), bar->mapToGlobal(QPointF(0, 0)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &release);
    }
}

void TForm1::applySettings(const Settings& s) {
    // A bar set beyond its partner's current value would push the partner; such a bar
    // waits until the partner has moved out of the way. For a reachable s some control
    // can always be set, so the loop ends with every control at its value.
    auto target = [&s](SettingId id) { return settingInfo(id).get(s); };
    bool moved = true;
    while (moved) {
        moved = false;
        for (const SettingInfo& info : kSettings) {
            const int want = target(info.id);
            if (settingValue(info.id) == want)
                continue;
            if (info.staysBelow != SettingId::None && want >= settingValue(info.staysBelow))
                continue;
            if (info.staysAbove != SettingId::None && want <= settingValue(info.staysAbove))
                continue;
            if (info.excludes != SettingId::None && want != 0 && settingValue(info.excludes) != 0)
                continue;
            QWidget* control = settingControl(info.id);
            if (auto* bar = qobject_cast<QScrollBar*>(control))
                setPosition(bar, want);
            else if (auto* box = qobject_cast<QCheckBox*>(control))
                setChecked(box, want != 0);
            else {
                static_cast<RadioGroup*>(control)->setItemIndex(want);
                if (m_failed)
                    throw HandlerAborted();
            }
            moved = true;
        }
    }
}

void TForm1::setPosition(QScrollBar* bar, int value) {
    bar->setValue(value);
    if (m_failed)
        throw HandlerAborted();
}

void TForm1::setChecked(QCheckBox* box, bool on) {
    box->setChecked(on);
    if (m_failed)
        throw HandlerAborted();
}

void TForm1::refreshViews() {
    for (ImageView* v : {Image1, Image2, Image3, Image4, Image9, Image10, Image11})
        v->refresh();
}

// ---- Settings and figures -------------------------------------------------------------

void TForm1::connectSettings() {
    // Handlers run synchronously whenever a value changes, also when set from code.
    for (const SettingInfo& info : kSettings) {
        QWidget* control = client->findChild<QWidget*>(QLatin1String(info.control));
        Q_ASSERT(control);
        m_settingControls[static_cast<std::size_t>(info.id)] = control;
        const SettingId id = info.id;
        auto handler = [this, id] { handle([this, id] { settingChanged(id); }); };
        if (auto* bar = qobject_cast<QScrollBar*>(control)) {
            connect(bar, &QScrollBar::valueChanged, this, handler);
            bar->installEventFilter(this);
        } else if (auto* box = qobject_cast<QCheckBox*>(control)) {
            connect(box, &QCheckBox::toggled, this, handler);
        }
        else if (auto* group = dynamic_cast<RadioGroup*>(control)) {
            connect(&group->group(), &QButtonGroup::idToggled, this, [handler](int, bool checked) {
                if (checked)
                    handler();
            });
        }
    }
}

int TForm1::settingValue(SettingId id) const {
    QWidget* control = settingControl(id);
    if (auto* bar = qobject_cast<QScrollBar*>(control))
        return bar->value();
    if (auto* box = qobject_cast<QCheckBox*>(control))
        return box->isChecked() ? 1 : 0;
    return static_cast<RadioGroup*>(control)->itemIndex();
}

Settings TForm1::readSettings() const {
    Settings s;
    for (const SettingInfo& info : kSettings)
        info.set(s, settingValue(info.id));
    return s;
}

QString TForm1::panelText(const Figures& figures, Figure id) {
    if (id != Figure::PercentViable || !figures.computed(id))
        return QString::fromStdString(figureText(figures, id));
    // The percentage reads as a number; the snapshot and the workbook keep the formula,
    // which the panel's tooltip shows. 0 of 0 has no percentage, as in the workbook.
    const std::optional<double> n = figures.number(id);
    return n ? QString::number(*n, 'f', 1) : QStringLiteral("#DIV/0!");
}

void TForm1::showRowFigures(int row) {
    if (!elements[row].BG)
        return; // placeRows shows them when the row comes into view
    const auto panels = elements[row].valuePanels();
    for (const FigureInfo& f : kFigures) {
        Panel* panel = panels[figureIndex(f.id)];
        panel->setText(panelText(results[row].figures, f.id));
        if (f.id == Figure::PercentViable)
            panel->setToolTip(QString::fromStdString(figureText(results[row].figures, f.id)));
    }
}

void TForm1::withRowFigures(const std::function<void(Figures*)>& call) {
    if (!m_shownHasRow || !hasCurrentRow()) {
        call(nullptr);
        return;
    }
    // The row shows what the chain computed up to a failure, too.
    const int row = current;
    try {
        call(&results[row].figures);
    } catch (...) {
        showRowFigures(row);
        throw;
    }
    showRowFigures(row);
}

// ---- Channel chains -------------------------------------------------------------------

void TForm1::adjustRED() {
    if (bench.hasPicture())
        bench.renderRed(readSettings());
}

void TForm1::adjustGREEN() {
    if (bench.hasPicture())
        bench.renderGreen(readSettings());
}

void TForm1::adjustBLUE() {
    if (bench.hasPicture())
        withRowFigures([this](Figures* f) { bench.renderBlue(readSettings(), f); });
}

void TForm1::CountThePixs() {
    if (bench.hasPicture())
        withRowFigures([this](Figures* f) { bench.countPixels(readSettings(), f); });
}

void TForm1::runChain(SettingChain chain) {
    switch (chain) {
    case SettingChain::Red:
        return adjustRED();
    case SettingChain::Green:
        return adjustGREEN();
    case SettingChain::Blue:
        return adjustBLUE();
    case SettingChain::BlankRed:
        return CheckBox15Click();
    case SettingChain::Reload:
        return RadioGroup1Click();
    }
}

// Coupled bars keep their order (Black < Full, Min < Discrim < Max): a bar that would
// reach the one it must stay below (or above) pushes it one step on, and the pushed bar's
// own handler then runs the chain, so each user move runs the chain once. "Sq." and
// "Thr." exclude each other: turning one on turns the other off first, whose own handler
// runs the chain too.
void TForm1::settingChanged(SettingId id) {
    const SettingInfo& info = settingInfo(id);
    const int v = settingValue(id);
    if (info.valueLabel)
        client->findChild<QLabel*>(QLatin1String(info.valueLabel))->setText(QString::number(v));
    if (info.staysBelow != SettingId::None && v >= settingValue(info.staysBelow)) {
        setPosition(static_cast<QScrollBar*>(settingControl(info.staysBelow)), v + 1);
        return;
    }
    if (info.staysAbove != SettingId::None && v <= settingValue(info.staysAbove)) {
        setPosition(static_cast<QScrollBar*>(settingControl(info.staysAbove)), v - 1);
        return;
    }
    if (info.excludes != SettingId::None && v != 0)
        setChecked(static_cast<QCheckBox*>(settingControl(info.excludes)), false);
    runChain(info.chain);
}

void TForm1::CheckBox15Click() {
    if (CheckBox15->isChecked())
        adjustBLUE();
    else
        adjustRED(); // rebuilds the red display without the blanking
    if (CheckBox13->isChecked())
        CountThePixs();
}

void TForm1::Button2Click() {
    if (bench.hasPicture())
        watershed(bench.images.composite, bench.nuclei.viableSeeds, watershedGrids);
}
