// The Open command, the picture folder's result rows, loading and the snapshot.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QScrollBar>
#include <algorithm>

#include "app/tform1.h"
#include "pipeline/folder.h"
#include "report/png_writer.h"

using namespace uptake;

namespace {

// Row layout: the figures in table order, five to a band, left to right; captions at the
// top of each band, values 24 pixels below.
QPoint figurePlace(std::size_t k) { return {95 + 75 * static_cast<int>(k % 5), k < 5 ? 15 : 68}; }
constexpr int kRowPitch = 125;
// The row a group box of row controls stands for, kept on the box: controls pass from
// row to row as the list scrolls, and their handlers ask it. -1 while they wait unused.
const char* const kRowProperty = "uptakeRow";

} // namespace

void TForm1::Open1Click() {
    QFileDialog dialog(this, tr("Open"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const QStringList recent = recentFolders();
    if (!recent.isEmpty() && QFileInfo(recent.first()).isDir())
        dialog.setDirectory(recent.first()); // where the last Open found its pictures
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    OpenFile(dialog.selectedFiles().first());
}

void TForm1::OpenFile(const QString& chosen) {
    const QFileInfo info(chosen);
    QString dir = info.absolutePath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    // The folder is listed before anything is taken over: a folder that cannot be read
    // leaves the path, the rows and the views of the last one.
    std::vector<std::string> listed = listPictures(dir.toStdString());
    rememberFolder(dir);

    Image12->hide();
    GroupBox1->show();
    fitClient(); // the settings column reaches past the views
    Label32->setText(dir);
    Label32->adjustSize();
    folder = dir.toStdString();
    files = std::move(listed);
    // Nothing of a previous folder's results stays with the new rows, whose controls
    // show them from the start.
    results.assign(files.size(), PictureResult{});
    m_compositesInMemory.clear();
    for (std::size_t j = 0; j < files.size(); ++j)
        results[j].file = files[j];
    m_shownHasRow = false;
    m_shownRow = -1;
    buildRows();

    const std::string chosenPath = chosen.toStdString();
    for (std::size_t j = 0; j < files.size(); ++j) {
        if (chosenPath == folder + files[j]) {
            current = static_cast<int>(j);
            m_shownHasRow = true;
            setred();
            break;
        }
    }
    LoadPict(chosenPath);
}

void TForm1::buildRows() {
    for (int j = m_rowsFrom; j < m_rowsTo; ++j) {
        m_spareRows.push_back(elements[j]);
        elements[j].BG->hide();
        elements[j].BG->setProperty(kRowProperty, -1);
    }
    m_rowsFrom = m_rowsTo = 0;
    elements.assign(files.size(), graphelement{});
    Panel13->resize(Panel13->width(), static_cast<int>(files.size()) * kRowPitch + 10);
    placeRows();
}

void TForm1::placeRows() {
    // The rows in view and those up to two views' heights above and below it: the row
    // next to the one on show, and the rows a short scroll away, are there already. A
    // folder of 20,000 pictures thus has a few dozen rows of controls, not 20,000.
    const int n = static_cast<int>(elements.size());
    const int top = ScrollBox1->verticalScrollBar()->value();
    const int seen = ScrollBox1->height(); // the view's height: no frame, no horizontal bar
    const int from = std::clamp((top - 2 * seen) / kRowPitch, 0, n);
    const int to = std::clamp((top + 3 * seen) / kRowPitch + 1, from, n);
    if (from == m_rowsFrom && to == m_rowsTo)
        return;
    for (int j = m_rowsFrom; j < m_rowsTo; ++j) {
        if (j >= from && j < to)
            continue;
        graphelement& e = elements[j];
        // Hiding the control with focus would hand it on through ScrollBox1, which
        // scrolls to the next one and so back into this function; the list takes it.
        if (e.BG->isAncestorOf(QApplication::focusWidget()))
            ScrollBox1->setFocus();
        e.BG->hide();
        e.BG->setProperty(kRowProperty, -1);
        m_spareRows.push_back(e);
        e = graphelement{};
    }
    for (int j = from; j < to; ++j) {
        if (j >= m_rowsFrom && j < m_rowsTo)
            continue;
        if (m_spareRows.empty()) {
            showRow(j, makeRowControls());
        } else {
            showRow(j, m_spareRows.back());
            m_spareRows.pop_back();
        }
    }
    m_rowsFrom = from;
    m_rowsTo = to;
    // Tab goes through the rows in their order, after "All to Excel", whichever rows'
    // controls were made first.
    QWidget* before = Button1;
    for (int j = from; j < to; ++j) {
        for (QWidget* w : {static_cast<QWidget*>(elements[j].inact), static_cast<QWidget*>(elements[j].act),
                           static_cast<QWidget*>(elements[j].doit)}) {
            setTabOrder(before, w);
            before = w;
        }
    }
}

graphelement TForm1::makeRowControls() {
    QFont captionFont = font();
    captionFont.setPointSize(7);
    graphelement e;
    e.BG = new QGroupBox(Panel13);
    setBackground(e.BG, clSilver);
    setTextColor(e.BG, clBlack);
    e.inact = new QRadioButton(tr("Inactivate"), e.BG);
    e.inact->setGeometry(5, 45, 113, 17);
    e.act = new QRadioButton(tr("Activate"), e.BG);
    e.act->setGeometry(5, 25, 113, 17);
    QGroupBox* box = e.BG;
    connect(e.act, &QRadioButton::toggled, this, [this, box](bool on) {
        if (const int j = rowOf(box); j >= 0)
            results[j].active = on;
    });
    e.doit = new QPushButton(tr("Do it"), e.BG);
    e.doit->setGeometry(5, 68, 75, 25);
    QPushButton* button = e.doit;
    connect(button, &QPushButton::clicked, this, [this, button] { handle([this, button] { doitclick(button); }); });

    Panel** des[kFigureCount] = {&e.nucdes,      &e.alivenucdes, &e.celgrndes,    &e.Neurgrndes,
                                 &e.neurareades, &e.celreddes,   &e.neurreddes,   &e.neurredPNdes,
                                 &e.celredintdes, &e.neurredintdes};
    Panel** txt[kFigureCount] = {&e.nuctxt,      &e.alivenuctxt, &e.celgrntxt,    &e.neurgrntxt,
                                 &e.neurareatxt, &e.celredtxt,   &e.neurredtxt,   &e.neurredPNtxt,
                                 &e.celredinttxt, &e.neurredinttxt};
    QLabel** lab[kFigureCount] = {&e.nuclab,      &e.alivenuclab, &e.celgrnlab,    &e.Neurgrnlab,
                                  &e.neurarealab, &e.celredlab,   &e.neurredlab,   &e.neurredPNlab,
                                  &e.celredintlab, &e.neurredintlab};
    // The row of the picture on show gets a bold caption; its controls keep the plain font.
    QFont plain = e.BG->font();
    plain.setBold(false);
    for (QWidget* w : {static_cast<QWidget*>(e.inact), static_cast<QWidget*>(e.act), static_cast<QWidget*>(e.doit)})
        w->setFont(plain);
    for (std::size_t f = 0; f < kFigureCount; ++f) {
        const QPoint at = figurePlace(f);
        Panel* caption = new Panel(e.BG, clSkyBlue);
        caption->setGeometry(at.x(), at.y(), 75, 24);
        caption->setFlatEdge();
        caption->setFont(plain);
        *des[f] = caption;
        Panel* value = new Panel(e.BG, clWhite);
        value->setGeometry(at.x(), at.y() + 24, 75, 24);
        value->setFlatEdge();
        value->setFont(plain);
        setTextColor(value, clBlack);
        *txt[f] = value;
        // AddCaptionLabel: a label filling the caption panel's client area.
        QLabel* label = new QLabel(tr(kFigures[f].caption), caption);
        label->setGeometry(2, 2, 71, 20);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setFont(captionFont);
        setTextColor(label, clBlack);
        *lab[f] = label;
    }
    return e;
}

void TForm1::showRow(int j, graphelement e) {
    elements[j] = e;
    e.BG->setProperty(kRowProperty, j); // before the radio buttons, whose handler asks
    e.BG->setTitle(rowCaption(j));
    e.BG->setGeometry(4, j * kRowPitch + 5, Panel13->width() - 23, 121);
    (results[j].active ? e.act : e.inact)->setChecked(true);
    QFont f = e.BG->font();
    f.setBold(j == m_shownRow);
    e.BG->setFont(f);
    showRowFigures(j);
    e.BG->show();
}

int TForm1::rowOf(const QObject* control) const {
    for (const QObject* o = control; o; o = o->parent()) {
        const QVariant row = o->property(kRowProperty);
        if (!row.isValid())
            continue;
        const int j = row.toInt();
        return j >= 0 && j < static_cast<int>(elements.size()) && elements[j].BG == o ? j : -1;
    }
    return -1;
}

void TForm1::setred() {
    ScrollBox1->verticalScrollBar()->setValue(current * kRowPitch + 5);
}

void TForm1::doitclick(QObject* sender) {
    doItOnRow(rowOf(sender));
}

void TForm1::doItOnRow(int j) {
    if (j >= 0 && j < static_cast<int>(elements.size())) {
        current = j;
        m_shownHasRow = true;
    }
    setred();
    if (hasCurrentRow())
        LoadPict(folder + files[current]); // the bytes the listing gave, not the caption's text
}

void TForm1::RadioGroup1Click() {
    // The picture on show is reloaded; one chosen outside the rows has no row to reload.
    if (m_shownHasRow && hasCurrentRow())
        LoadPict(folder + files[current]);
    else if (!m_shownPath.empty())
        LoadPict(m_shownPath);
    else
        return;
    adjustRED();
    adjustGREEN();
    adjustBLUE();
}

void TForm1::LoadPict(const std::string& lp) {
    withRowFigures([&](Figures* f) {
        m_shownPath = lp;
        bench.analyseFile(lp, readSettings(), f);
    });
    // The title and the marked row name the picture now on show; a picture that failed
    // to load leaves both with the one still on show.
    setWindowTitle(QFileInfo(QString::fromStdString(lp)).fileName());
    markShownRow(m_shownHasRow && hasCurrentRow() ? current : -1);
    takeSnapshot();
}

void TForm1::markShownRow(int row) {
    m_shownRow = row; // rows that get their controls later read it there
    for (int j = m_rowsFrom; j < m_rowsTo; ++j) {
        QFont f = elements[j].BG->font();
        f.setBold(j == row);
        elements[j].BG->setFont(f);
    }
}

void TForm1::takeSnapshot() {
    if (!m_shownHasRow || !hasCurrentRow())
        return; // a picture chosen outside the rows gets no snapshot
    PictureResult& r = results[current];
    r.snapshot = Snapshot{readSettings(), r.figures};
    keepComposite(current, bench.images.composite.bytes());
    writeFileAtomically(compositeFilePath(folder, current), r.compositeBmp);
}

void TForm1::keepComposite(int row, std::vector<uint8_t> bmp) {
    PictureResult& r = results[row];
    r.compositeBmp = std::move(bmp);
    r.compositeFile.clear();
    std::erase(m_compositesInMemory, row);
    m_compositesInMemory.push_back(row);
    while (m_compositesInMemory.size() > kCompositesInMemory) {
        PictureResult& old = results[m_compositesInMemory.front()];
        const QString path = m_compositeStore.filePath(QString::number(m_compositesInMemory.front()) + ".png");
        m_compositesInMemory.erase(m_compositesInMemory.begin());
        // As the export would encode it; where that fails the composite simply stays in
        // memory (without the folder, or on a full disk).
        try {
            if (!m_compositeStore.isValid())
                continue;
            writeFileAtomically(path.toStdString(), compositePng(old.compositeBmp));
            old.compositeFile = path.toStdString();
            std::vector<uint8_t>().swap(old.compositeBmp);
        } catch (const std::exception&) {
        }
    }
}
