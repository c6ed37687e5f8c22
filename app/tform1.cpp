#include "app/tform1.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QRadialGradient>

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

QScrollBar* makeBar(QWidget* parent, int x, int y, int w, int h, int min, int max, int pos) {
    auto* b = new QScrollBar(Qt::Horizontal, parent);
    b->setGeometry(x, y, w, h);
    b->setRange(min, max);
    b->setSingleStep(1);
    b->setPageStep(10);
    b->setValue(pos);
    return b;
}

QCheckBox* makeCheck(QWidget* parent, int x, int y, int w, int h, const QString& text, bool on) {
    auto* c = new QCheckBox(text, parent);
    c->setGeometry(x, y, w, h);
    c->setChecked(on);
    return c;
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

std::array<Panel*, 10> graphelement::captionPanels() const {
    return {nucdes, alivenucdes, celgrndes, Neurgrndes, celreddes, neurreddes, neurareades, neurredPNdes,
            celredintdes, neurredintdes};
}
std::array<QLabel*, 10> graphelement::captionLabels() const {
    return {nuclab, alivenuclab, celgrnlab, Neurgrnlab, celredlab, neurredlab, neurarealab, neurredPNlab,
            celredintlab, neurredintlab};
}
std::array<Panel*, 10> graphelement::valuePanels() const {
    return {nuctxt, alivenuctxt, celgrntxt, neurgrntxt, celredtxt, neurredtxt, neurareatxt, neurredPNtxt,
            celredinttxt, neurredinttxt};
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

    File1 = menuBar()->addMenu(tr("File"));
    Open1 = File1->addAction(tr("Open"));
    Open1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(Open1, &QAction::triggered, this, [this] { handle([this] { Open1Click(); }); });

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
    client->resize(1574, 1030);
    scroller->setWidget(client);
    setCentralWidget(scroller);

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

    GroupBox6 = makeGroup(GroupBox1, 10, 17, 511, 72, tr("Channel assignment"), clSilver);
    RadioGroup1 = new RadioGroup(GroupBox6, tr("Sugar - in red"), 0);
    RadioGroup1->setGeometry(14, 18, 153, 38);
    RadioGroup2 = new RadioGroup(GroupBox6, tr("Calcein - in green"), 1);
    RadioGroup2->setGeometry(179, 18, 153, 38);
    RadioGroup3 = new RadioGroup(GroupBox6, tr("Nuclei - in blue"), 2);
    RadioGroup3->setGeometry(343, 18, 153, 38);

    // One contrast group: black panel, full panel, options panel, curve panel.
    struct CurveControls {
        Panel *black, *full, *options, *plot;
        QLabel *blackCaption, *blackValue, *fullCaption, *fullValue;
        QScrollBar *blackBar, *fullBar;
        QCheckBox *exp, *sq, *thr, *inv;
        QLabel *expLabel, *sqLabel, *thrLabel, *invLabel;
        ImageView* curve;
    };
    auto curveGroup = [this](QGroupBox* g, int top, int black, int full, bool exp, bool sq, bool thr, bool inv) {
        CurveControls c{};
        setTextColor(g, clBlack);
        c.black = makePanel(g, 14, top, 98, 78, clBtnShadow);
        c.full = makePanel(g, 118, top, 98, 78, clBtnShadow);
        c.options = makePanel(g, 222, top, 68, 78, clBtnShadow);
        c.plot = makePanel(g, 295, top, 201, 78, clBtnShadow);
        c.blackCaption = makeLabel(c.black, 24, 6, tr("Black at:"));
        c.blackValue = makeLabel(c.black, 42, 58, QString::number(black));
        c.blackBar = makeBar(c.black, 5, 31, 90, 17, 0, 254, black);
        c.fullCaption = makeLabel(c.full, 30, 6, tr("Full at:"));
        c.fullValue = makeLabel(c.full, 37, 58, QString::number(full));
        c.fullBar = makeBar(c.full, 4, 31, 90, 17, 1, 255, full);
        c.exp = makeCheck(c.options, 9, 3, 16, 17, QString(), exp);
        c.sq = makeCheck(c.options, 9, 21, 16, 17, QString(), sq);
        c.thr = makeCheck(c.options, 9, 39, 16, 17, QString(), thr);
        c.inv = makeCheck(c.options, 9, 58, 16, 17, QString(), inv);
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

    GroupBox2 = makeGroup(GroupBox1, 10, 94, 512, 112, tr("Contrast/brightness"), clRed);
    const CurveControls red = curveGroup(GroupBox2, 21, 10, 255, false, false, true, true);
    Panel1 = red.black, Panel2 = red.full, Panel3 = red.options, Panel4 = red.plot;
    Label2 = red.blackCaption, Label3 = red.blackValue, Label4 = red.fullCaption, Label5 = red.fullValue;
    ScrollBar3 = red.blackBar, ScrollBar4 = red.fullBar;
    CheckBox2 = red.exp, CheckBox3 = red.sq, CheckBox4 = red.thr, CheckBox5 = red.inv;
    Label6 = red.expLabel, Label8 = red.sqLabel, Label9 = red.thrLabel, Label10 = red.invLabel;
    Image9 = red.curve;

    GroupBox3 = makeGroup(GroupBox1, 10, 210, 512, 109, tr("Contrast/brightness"), clLime);
    const CurveControls green = curveGroup(GroupBox3, 20, 4, 255, true, false, true, true);
    Panel5 = green.black, Panel6 = green.full, Panel7 = green.options, Panel8 = green.plot;
    Label1 = green.blackCaption, Label7 = green.blackValue, Label11 = green.fullCaption, Label12 = green.fullValue;
    ScrollBar1 = green.blackBar, ScrollBar2 = green.fullBar;
    CheckBox1 = green.exp, CheckBox6 = green.sq, CheckBox7 = green.thr, CheckBox8 = green.inv;
    Label13 = green.expLabel, Label14 = green.sqLabel, Label15 = green.thrLabel, Label16 = green.invLabel;
    Image10 = green.curve;

    GroupBox4 = makeGroup(GroupBox1, 10, 325, 512, 112, tr("Contrast/brightness"), clBlue);
    const CurveControls blue = curveGroup(GroupBox4, 21, 20, 73, true, false, false, false);
    Panel9 = blue.black, Panel10 = blue.full, Panel11 = blue.options, Panel12 = blue.plot;
    Label17 = blue.blackCaption, Label18 = blue.blackValue, Label19 = blue.fullCaption, Label20 = blue.fullValue;
    ScrollBar5 = blue.blackBar, ScrollBar6 = blue.fullBar;
    CheckBox9 = blue.exp, CheckBox10 = blue.sq, CheckBox11 = blue.thr, CheckBox12 = blue.inv;
    Label21 = blue.expLabel, Label22 = blue.sqLabel, Label23 = blue.thrLabel, Label24 = blue.invLabel;
    Image11 = blue.curve;
    Image9->showCanvas(&bench.images.redCurve);
    Image10->showCanvas(&bench.images.greenCurve);
    Image11->showCanvas(&bench.images.blueCurve);

    GroupBox5 = makeGroup(GroupBox1, 11, 445, 512, 131, tr("Nuclear settings"), clSilver);
    CheckBox13 = makeCheck(GroupBox5, 10, 36, 97, 16, tr("Look for nuclei"), false);
    Label25 = makeLabel(GroupBox5, 126, 18, tr("Min Size:"));
    ScrollBar7 = makeBar(GroupBox5, 100, 36, 90, 17, 0, 8190, 90);
    Label26 = makeLabel(GroupBox5, 144, 59, QStringLiteral("90"));
    Label33 = makeLabel(GroupBox5, 212, 18, tr("Discrim. Size:"));
    ScrollBar10 = makeBar(GroupBox5, 200, 36, 90, 17, 1, 8191, 420);
    Label34 = makeLabel(GroupBox5, 231, 59, QStringLiteral("420"));
    Label27 = makeLabel(GroupBox5, 323, 18, tr("Max Size:"));
    ScrollBar8 = makeBar(GroupBox5, 300, 36, 90, 17, 2, 8192, 8192);
    Label28 = makeLabel(GroupBox5, 341, 59, QStringLiteral("8192"));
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
    ScrollBar9 = makeBar(Panel15, 12, 20, 90, 17, 0, 20, 5);
    Label30 = makeLabel(Panel15, 57, 43, QStringLiteral("5"));
    CheckBox15 = makeCheck(Panel15, 12, 58, 90, 17, tr("Blacken in Red"), false);
    CheckBox14 = makeCheck(Panel15, 12, 83, 127, 17, tr("Small areas"), true);
    setTextColor(CheckBox15, clWhite);

    ScrollBox1 = new QScrollArea(GroupBox1);
    ScrollBox1->setGeometry(10, 580, 512, 379);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    Panel13 = new Panel(nullptr, clSilver);
    Panel13->resize(508, 375);
    setTextColor(Panel13, clWhite);
    ScrollBox1->setWidget(Panel13);

    Panel14 = makePanel(GroupBox1, 10, 961, 511, 50, clSilver);
    Label31 = makeLabel(Panel14, 10, 15, tr("Path:"));
    Label32 = makeLabel(Panel14, 40, 15, QStringLiteral("-"));
    setTextColor(Label31, clBlack);
    setTextColor(Label32, clBlack);
    Button1 = new QPushButton(tr("All to Excel"), Panel14);
    Button1->setGeometry(427, 14, 75, 25);
    setTextColor(Button1, clBlack);

    // Handlers run synchronously whenever a value changes, also when set from code.
    auto onBar = [this](QScrollBar* bar, void (TForm1::*h)()) {
        connect(bar, &QScrollBar::valueChanged, this, [this, h] { handle([this, h] { (this->*h)(); }); });
    };
    onBar(ScrollBar1, &TForm1::ScrollBar1Change);
    onBar(ScrollBar2, &TForm1::ScrollBar2Change);
    onBar(ScrollBar3, &TForm1::ScrollBar3Change);
    onBar(ScrollBar4, &TForm1::ScrollBar4Change);
    onBar(ScrollBar5, &TForm1::ScrollBar5Change);
    onBar(ScrollBar6, &TForm1::ScrollBar6Change);
    onBar(ScrollBar7, &TForm1::ScrollBar7Change);
    onBar(ScrollBar8, &TForm1::ScrollBar8Change);
    onBar(ScrollBar9, &TForm1::ScrollBar9Change);
    onBar(ScrollBar10, &TForm1::ScrollBar10Change);
    auto onBox = [this](QCheckBox* box, void (TForm1::*h)()) {
        connect(box, &QCheckBox::toggled, this, [this, h] { handle([this, h] { (this->*h)(); }); });
    };
    onBox(CheckBox1, &TForm1::CheckBox1Click);
    onBox(CheckBox2, &TForm1::CheckBox2Click);
    onBox(CheckBox3, &TForm1::CheckBox3Click);
    onBox(CheckBox4, &TForm1::CheckBox4Click);
    onBox(CheckBox5, &TForm1::CheckBox5Click);
    onBox(CheckBox6, &TForm1::CheckBox6Click);
    onBox(CheckBox7, &TForm1::CheckBox7Click);
    onBox(CheckBox8, &TForm1::CheckBox8Click);
    onBox(CheckBox9, &TForm1::CheckBox9Click);
    onBox(CheckBox10, &TForm1::CheckBox10Click);
    onBox(CheckBox11, &TForm1::CheckBox11Click);
    onBox(CheckBox12, &TForm1::CheckBox12Click);
    onBox(CheckBox13, &TForm1::CheckBox13Click);
    onBox(CheckBox14, &TForm1::CheckBox14Click);
    onBox(CheckBox15, &TForm1::CheckBox15Click);
    for (RadioGroup* g : {RadioGroup1, RadioGroup2, RadioGroup3})
        connect(&g->group(), &QButtonGroup::idToggled, this, [this](int, bool checked) {
            if (checked)
                handle([this] { RadioGroup1Click(); });
        });
    connect(Button1, &QPushButton::clicked, this, [this] { handle([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { handle([this] { Button2Click(); }); });
}

void TForm1::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (!m_shown) {
        m_shown = true;
        tim();
    }
}

void TForm1::tim() {
    const int menu = menuBar()->sizeHint().height();
    resize(1565, 1030 + menu);
    Image1->setGeometry(3, 3, 512, 512);
    Image2->setGeometry(3, 518, 512, 512);
    Image3->setGeometry(518, 3, 512, 512);
    Image4->setGeometry(518, 518, 512, 512);
    for (ImageView* hidden : {Image5, Image6, Image7, Image8})
        hidden->setGeometry(3, 3, 512, 512);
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
            errorBox(withFullStop(m_error), QString());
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

Settings TForm1::readSettings() const {
    Settings s;
    s.red = {ScrollBar3->value(), ScrollBar4->value(), CheckBox2->isChecked(), CheckBox3->isChecked(),
             CheckBox4->isChecked(), CheckBox5->isChecked()};
    s.green = {ScrollBar1->value(), ScrollBar2->value(), CheckBox1->isChecked(), CheckBox6->isChecked(),
               CheckBox7->isChecked(), CheckBox8->isChecked()};
    s.blue = {ScrollBar5->value(), ScrollBar6->value(), CheckBox9->isChecked(), CheckBox10->isChecked(),
              CheckBox11->isChecked(), CheckBox12->isChecked()};
    s.nucMin = ScrollBar7->value();
    s.nucDiscrim = ScrollBar10->value();
    s.nucMax = ScrollBar8->value();
    s.nucExtra = ScrollBar9->value();
    s.lookForNuclei = CheckBox13->isChecked();
    s.smallAreas = CheckBox14->isChecked();
    s.blackenInRed = CheckBox15->isChecked();
    s.sugarChannel = static_cast<FileChannel>(RadioGroup1->itemIndex());
    s.calceinChannel = static_cast<FileChannel>(RadioGroup2->itemIndex());
    s.nucleiChannel = static_cast<FileChannel>(RadioGroup3->itemIndex());
    return s;
}

RowFigures TForm1::rowFigures(int row) const {
    const auto panels = elements[row].valuePanels();
    std::array<std::string, 10> t;
    for (int i = 0; i < 10; ++i)
        t[i] = panels[i]->text().toStdString();
    return {t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9]};
}

void TForm1::showRowFigures(int row, const RowFigures& f) {
    const std::array<const std::string*, 10> t = {&f.nuctxt,      &f.alivenuctxt,  &f.celgrntxt,   &f.neurgrntxt,
                                                  &f.celredtxt,   &f.neurredtxt,   &f.neurareatxt, &f.neurredPNtxt,
                                                  &f.celredinttxt, &f.neurredinttxt};
    const auto panels = elements[row].valuePanels();
    for (int i = 0; i < 10; ++i)
        panels[i]->setText(QString::fromStdString(*t[i]));
}

void TForm1::withRowFigures(const std::function<void(RowFigures*)>& call) {
    if (!m_shownHasRow || !hasCurrentRow()) {
        call(nullptr);
        return;
    }
    const int row = current;
    RowFigures f = rowFigures(row);
    try {
        call(&f);
    } catch (...) {
        showRowFigures(row, f);
        throw;
    }
    showRowFigures(row, f);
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
        withRowFigures([this](RowFigures* f) { bench.renderBlue(readSettings(), f); });
}

void TForm1::CountThePixs() {
    if (bench.hasPicture())
        withRowFigures([this](RowFigures* f) { bench.countPixels(readSettings(), f); });
}

// Black and full bars keep black < full: a bar that would pass the other pushes it, and
// the pushed bar's own handler then runs the chain, so each move runs it once.
void TForm1::blackBarChanged(QScrollBar* black, QLabel* label, QScrollBar* full, void (TForm1::*chain)()) {
    label->setText(QString::number(black->value()));
    if (black->value() < full->value())
        (this->*chain)();
    else
        setPosition(full, black->value() + 1);
}

void TForm1::fullBarChanged(QScrollBar* full, QLabel* label, QScrollBar* black, void (TForm1::*chain)()) {
    label->setText(QString::number(full->value()));
    if (full->value() > black->value())
        (this->*chain)();
    else
        setPosition(black, full->value() - 1);
}

// "Sq." and "Thr." exclude each other: turning one on turns the other off first, whose
// own handler runs the chain too.
void TForm1::exclusiveOptionClicked(QCheckBox* box, QCheckBox* other, void (TForm1::*chain)()) {
    if (box->isChecked())
        setChecked(other, false);
    (this->*chain)();
}

void TForm1::ScrollBar3Change() { blackBarChanged(ScrollBar3, Label3, ScrollBar4, &TForm1::adjustRED); }
void TForm1::ScrollBar4Change() { fullBarChanged(ScrollBar4, Label5, ScrollBar3, &TForm1::adjustRED); }
void TForm1::ScrollBar1Change() { blackBarChanged(ScrollBar1, Label7, ScrollBar2, &TForm1::adjustGREEN); }
void TForm1::ScrollBar2Change() { fullBarChanged(ScrollBar2, Label12, ScrollBar1, &TForm1::adjustGREEN); }
void TForm1::ScrollBar5Change() { blackBarChanged(ScrollBar5, Label18, ScrollBar6, &TForm1::adjustBLUE); }
void TForm1::ScrollBar6Change() { fullBarChanged(ScrollBar6, Label20, ScrollBar5, &TForm1::adjustBLUE); }

void TForm1::CheckBox2Click() { adjustRED(); }
void TForm1::CheckBox5Click() { adjustRED(); }
void TForm1::CheckBox3Click() { exclusiveOptionClicked(CheckBox3, CheckBox4, &TForm1::adjustRED); }
void TForm1::CheckBox4Click() { exclusiveOptionClicked(CheckBox4, CheckBox3, &TForm1::adjustRED); }
void TForm1::CheckBox1Click() { adjustGREEN(); }
void TForm1::CheckBox8Click() { adjustGREEN(); }
void TForm1::CheckBox6Click() { exclusiveOptionClicked(CheckBox6, CheckBox7, &TForm1::adjustGREEN); }
void TForm1::CheckBox7Click() { exclusiveOptionClicked(CheckBox7, CheckBox6, &TForm1::adjustGREEN); }
void TForm1::CheckBox9Click() { adjustBLUE(); }
void TForm1::CheckBox12Click() { adjustBLUE(); }
void TForm1::CheckBox10Click() { exclusiveOptionClicked(CheckBox10, CheckBox11, &TForm1::adjustBLUE); }
void TForm1::CheckBox11Click() { exclusiveOptionClicked(CheckBox11, CheckBox10, &TForm1::adjustBLUE); }

// ---- Nuclear settings: Min < Discrim < Max, each user move ending in one blue chain ----

void TForm1::ScrollBar7Change() {
    Label26->setText(QString::number(ScrollBar7->value()));
    if (ScrollBar7->value() < ScrollBar10->value())
        adjustBLUE();
    else
        setPosition(ScrollBar10, ScrollBar7->value() + 1);
}
void TForm1::ScrollBar8Change() {
    Label28->setText(QString::number(ScrollBar8->value()));
    if (ScrollBar8->value() > ScrollBar10->value())
        adjustBLUE();
    else
        setPosition(ScrollBar10, ScrollBar8->value() - 1);
}
void TForm1::ScrollBar10Change() {
    Label34->setText(QString::number(ScrollBar10->value()));
    if (ScrollBar10->value() >= ScrollBar8->value())
        setPosition(ScrollBar8, ScrollBar10->value() + 1);
    else if (ScrollBar10->value() <= ScrollBar7->value())
        setPosition(ScrollBar7, ScrollBar10->value() - 1);
    else
        adjustBLUE();
}
void TForm1::ScrollBar9Change() {
    Label30->setText(QString::number(ScrollBar9->value()));
    adjustBLUE();
}
void TForm1::CheckBox13Click() { adjustBLUE(); }
void TForm1::CheckBox14Click() { adjustBLUE(); }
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
