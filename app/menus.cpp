// The File and Help menus: settings files, recently opened folders, Quit, About, Keys,
// and the keys that step through the rows.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>

#include "app/tform1.h"
#include "pipeline/folder.h"
#include "pipeline/settings_file.h"
#include "report/snapshot.h"
#include "report/workbook_reader.h"

using namespace uptake;

namespace {

// The recent list never grows past five folders; rememberFolder drops the oldest ones beyond that.
constexpr int kRecentCount = 5;
const char* const kRecentKey = "recentFolders";

// Each call opens the same "Uptake"/"uptake" store that closeEvent and tim use for the window
// geometry, so the recent folders are kept beside it.
QSettings preferences() { return QSettings(QStringLiteral("Uptake"), QStringLiteral("uptake")); }

} // namespace

// Every command that can fail runs inside handle, which keeps the first exception and shows it in
// one error box once the outermost handler returns. Quit, Keys and About are connected directly.
void TForm1::buildMenus() {
    File1 = menuBar()->addMenu(tr("File"));
    Open1 = File1->addAction(tr("Open"));
    Open1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(Open1, &QAction::triggered, this, [this] { handle([this] { Open1Click(); }); });
    Recent1 = File1->addMenu(tr("Open recent"));
    // Filled when it opens, so that it always lists what the last Opens remembered.
    connect(Recent1, &QMenu::aboutToShow, this, [this] {
        Recent1->clear();
        for (const QString& dir : recentFolders()) {
            QAction* a = Recent1->addAction(dir);
            // The folder is captured by value. Opening a folder that has since gone or been
            // emptied throws inside openRecent, and handle reports it.
            connect(a, &QAction::triggered, this, [this, dir] { handle([this, dir] { openRecent(dir); }); });
        }
        // The disabled placeholder keeps the submenu from opening empty on a first run.
        if (Recent1->isEmpty())
            Recent1->addAction(tr("(none)"))->setEnabled(false);
    });
    File1->addSeparator();
    LoadSettings1 = File1->addAction(tr("Load settings..."));
    connect(LoadSettings1, &QAction::triggered, this, [this] { handle([this] { LoadSettingsClick(); }); });
    SaveSettings1 = File1->addAction(tr("Save settings..."));
    connect(SaveSettings1, &QAction::triggered, this, [this] { handle([this] { SaveSettingsClick(); }); });
    File1->addSeparator();
    Report1 = File1->addAction(tr("Report..."));
    connect(Report1, &QAction::triggered, this, [this] { handle([this] { ReportClick(); }); });
    File1->addSeparator();
    // Ctrl with the page keys, so that Page Up/Down still move a bar that has focus.
    NextRow1 = File1->addAction(tr("Do it on the next row"));
    NextRow1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown));
    connect(NextRow1, &QAction::triggered, this, [this] { handle([this] { doItOnNeighbour(+1); }); });
    PreviousRow1 = File1->addAction(tr("Do it on the previous row"));
    PreviousRow1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp));
    connect(PreviousRow1, &QAction::triggered, this, [this] { handle([this] { doItOnNeighbour(-1); }); });
    File1->addSeparator();
    Quit1 = File1->addAction(tr("Quit"));
    Quit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Closing the window runs closeEvent, which saves the geometry that tim restores at the next
    // start.
    connect(Quit1, &QAction::triggered, this, &QWidget::close);

    Help1 = menuBar()->addMenu(tr("Help"));
    Keys1 = Help1->addAction(tr("Keys"));
    connect(Keys1, &QAction::triggered, this, [this] { KeysClick(); });
    About1 = Help1->addAction(tr("About"));
    connect(About1, &QAction::triggered, this, [this] { AboutClick(); });
}

// When the key is absent, the QVariant is invalid and converts to an empty list, so a first run
// has no recent folders.
QStringList TForm1::recentFolders() const { return preferences().value(QLatin1String(kRecentKey)).toStringList(); }

// removeAll followed by prepend moves a folder that is already listed to the front instead of
// listing it twice. With [A,B,C,D,E], remembering C gives [C,A,B,D,E], and remembering F gives
// [F,A,B,C,D].
void TForm1::rememberFolder(const QString& dir) {
    QStringList recent = recentFolders();
    recent.removeAll(dir);
    recent.prepend(dir);
    while (recent.size() > kRecentCount)
        recent.removeLast();
    preferences().setValue(QLatin1String(kRecentKey), recent);
}

// Opens the first picture that listPictures returns, as if it had been chosen in Open. OpenFile
// stores dir with a trailing slash, so plain concatenation yields the picture's path.
void TForm1::openRecent(const QString& dir) {
    const std::vector<std::string> pictures = listPictures(dir.toStdString());
    if (pictures.empty())
        throw std::runtime_error("There are no PNG pictures in " + dir.toStdString());
    OpenFile(dir + QString::fromStdString(pictures.front()));
}

void TForm1::LoadSettingsClick() {
    QFileDialog dialog(this, tr("Load settings"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({tr("Settings or results (*.json *.xlsx)"), tr("Settings (*.json)"),
                           tr("Results workbooks (*.xlsx)"), tr("All files (*)")});
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // With no folder open yet, the dialog starts in its own default directory.
    if (!folder.empty())
        dialog.setDirectory(QString::fromStdString(folder));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QString chosen = dialog.selectedFiles().first();
    // A workbook's pictures may have been analysed with different settings: with more
    // than one picture sheet the user picks the one to take (the first is offered).
    if (isZipFile(chosen.toStdString())) {
        std::vector<std::string> sheets;
        try {
            sheets = pictureSheets(chosen.toStdString());
        } catch (const std::exception& e) {
            // A workbook whose sheets cannot be listed is refused with the same wording that
            // loadSettingsFile uses.
            throw std::runtime_error("The settings file " + chosen.toStdString() + " was not loaded: " + e.what());
        }
        // With one sheet or none, the path goes on unchanged, without a sheet name.
        if (sheets.size() > 1) {
            QStringList items;
            for (const std::string& name : sheets)
                items << QString::fromStdString(name);
            bool ok = false;
            const QString sheet = QInputDialog::getItem(this, tr("Load settings"),
                                                        tr("Settings of the picture sheet:"), items, 0, false, &ok);
            // Cancelling the choice loads nothing, and every control stays as it was.
            if (!ok)
                return;
            // The sheet name follows a colon, as in "/data/run.xlsx:Plate 2". loadSettingsFile
            // passes this combined string to splitSettingsSource.
            chosen += ':' + sheet;
        }
    }
    loadSettingsFile(chosen);
}

void TForm1::loadSettingsFile(const QString& path) {
    // Checked as a whole before any control moves: a refused file changes nothing.
    Settings s;
    try {
        // The window's current settings go to settingsFromSource together with the source, and the
        // result lands in a local copy first.
        s = settingsFromSource(splitSettingsSource(path.toStdString()), readSettings());
    } catch (const std::exception& e) {
        std::string what = e.what();
        // rfind with position 0 is a prefix test. An unreadable file is reported by its path
        // alone, and the underlying cause is dropped.
        if (what.rfind("cannot read the settings file", 0) == 0)
            throw std::runtime_error("Cannot read the settings file " + path.toStdString());
        // A cause that already begins with the path is trimmed, so "/a/s.json: bad value" becomes
        // "The settings file /a/s.json was not loaded: bad value".
        if (const std::string named = path.toStdString() + ": "; what.rfind(named, 0) == 0)
            what.erase(0, named.size()); // named once, in front
        throw std::runtime_error("The settings file " + path.toStdString() + " was not loaded: " + what);
    }
    // The controls move only after settingsFromSource has succeeded; any throw above leaves them
    // untouched.
    applySettings(s);
}

void TForm1::SaveSettingsClick() {
    QFileDialog dialog(this, tr("Save settings"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({tr("Settings (*.json)"), tr("All files (*)")});
    // A name typed without a suffix is saved with ".json" appended.
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (!folder.empty())
        dialog.setDirectory(QString::fromStdString(folder));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    saveSettingsFile(dialog.selectedFiles().first());
}

void TForm1::saveSettingsFile(const QString& path) {
    // What is saved is the controls' current values, not any row's snapshot. A failed write throws
    // on to handle.
    const std::string text = settingsJson(readSettings());
    writeFileAtomically(path.toStdString(), std::vector<uint8_t>(text.begin(), text.end()));
}

// Steps from the row on show, or from current when the picture on show has no row, and skips
// inactive rows. From row 3 going forward, with row 4 inactive and row 5 active, row 5 is
// analysed. Past either end nothing happens.
void TForm1::doItOnNeighbour(int direction) {
    const int from = m_shownRow >= 0 ? m_shownRow : current;
    for (int j = from + direction; j >= 0 && j < static_cast<int>(results.size()); j += direction) {
        if (results[j].active) {
            doItOnRow(j);
            return;
        }
    }
}

void TForm1::AboutClick() {
    QMessageBox::about(this, tr("About Uptake"),
                       tr("<p><b>Uptake</b> %1</p>"
                          "<p>Evaluates three-channel fluorescence pictures of cell cultures: nuclei, "
                          "neurite area and red uptake per cell.</p>"
                          "<p>Licence: BSD-3-Clause</p>")
                           .arg(QStringLiteral(UPTAKE_VERSION)));
}

// This table is plain text and must be edited by hand whenever a shortcut in buildMenus or a bar's
// behaviour changes.
void TForm1::KeysClick() {
    QMessageBox::information(this, tr("Keys"),
                             tr("<table>"
                                "<tr><td>Ctrl+O</td><td>Open a picture and its folder</td></tr>"
                                "<tr><td>Ctrl+Q</td><td>Quit</td></tr>"
                                "<tr><td>Tab, Shift+Tab</td><td>Next / previous control</td></tr>"
                                "<tr><td>Left, Right</td><td>Move the bar with focus by one</td></tr>"
                                "<tr><td>Page Up, Page Down</td><td>Move the bar with focus by ten</td></tr>"
                                "<tr><td>Wheel</td><td>Moves the bar with focus; elsewhere scrolls</td></tr>"
                                "<tr><td>Ctrl+Page Down</td><td>\"Do it\" on the next active row</td></tr>"
                                "<tr><td>Ctrl+Page Up</td><td>\"Do it\" on the previous active row</td></tr>"
                                "</table>"));
}
