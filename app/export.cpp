// "All to Excel": analyse every unprocessed active row, then write the workbook.
#include <QDesktopServices>
#include <QFileInfo>
#include <QProgressDialog>
#include <QStatusBar>
#include <QUrl>
#include <cstdio>

#include "app/tform1.h"
#include "report/file_identity.h"
#include "report/workbook.h"

using namespace uptake;

namespace {

// The message of a workbook that could not be written; the cause goes to the details.
const char* const kNoWorkbook = "Cannot start Excel/Excel not installed ?";

// A name beside the timestamped one when two exports fall in the same second: an
// existing workbook is never replaced.
std::string unusedPath(const std::string& path) {
    if (!QFileInfo::exists(QString::fromStdString(path)))
        return path;
    const std::string stem = path.substr(0, path.size() - 5); // without ".xlsx"
    for (int n = 2;; ++n) {
        const std::string candidate = stem + " (" + std::to_string(n) + ").xlsx";
        if (!QFileInfo::exists(QString::fromStdString(candidate)))
            return candidate;
    }
}

} // namespace

void TForm1::analyseUnprocessedRows() {
    // With the search on, every active row without figures is loaded and analysed, in
    // index order; the last one stays on show.
    setChecked(CheckBox13, true);
    std::vector<int> unprocessed;
    for (std::size_t j = 0; j < results.size(); ++j)
        if (results[j].active && panelText(results[j].figures, Figure::ViableNuclei).isEmpty())
            unprocessed.push_back(static_cast<int>(j));
    if (unprocessed.empty())
        return;
    QProgressDialog progress(tr("Analysing pictures..."), QString(), 0, static_cast<int>(unprocessed.size()), this);
    progress.setWindowTitle(QStringLiteral("Uptake"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    for (std::size_t k = 0; k < unprocessed.size(); ++k) {
        progress.setLabelText(tr("Picture %1 of %2").arg(k + 1).arg(unprocessed.size()));
        progress.setValue(static_cast<int>(k));
        doItOnRow(unprocessed[k]);
    }
    progress.setValue(static_cast<int>(unprocessed.size()));
}

std::vector<PictureResult> TForm1::workbookRows() const {
    std::vector<PictureResult> rows = results;
    for (std::size_t j = 0; j < rows.size(); ++j) {
        rows[j].file = rowCaption(static_cast<int>(j)).toStdString();
        // Size and SHA-256 of each analysed picture as it is now: a sheet then names the
        // very file its figures came from. A file gone since its load gets none.
        if (rows[j].active && rows[j].snapshot && !rows[j].bytes) {
            try {
                // By the listing's bytes: the caption shows a name that is not UTF-8 with
                // replacement characters.
                const FileIdentity id = fileIdentity(folder + files[j]);
                rows[j].bytes = id.bytes;
                rows[j].sha256 = id.sha256;
            } catch (const std::runtime_error&) {
            }
        }
    }
    return rows;
}

void TForm1::Button1Click() {
    analyseUnprocessedRows();

    // The workbook: written beside the pictures, never over an existing file.
    std::string path;
    try {
        if (elements.empty())
            throw std::runtime_error("there are no result rows to export");
        const std::vector<PictureResult> rows = workbookRows();
        path = unusedPath(workbookPath(folder, std::time(nullptr)));
        writeWorkbook(path, folder, rows, "the Uptake " UPTAKE_VERSION " window");
    } catch (const std::exception& e) {
        errorBox(tr(kNoWorkbook), QString::fromStdString(e.what()));
        return;
    }

    // The composite files have served their purpose once the workbook holds them.
    for (std::size_t j = 0; j < results.size(); ++j)
        if (results[j].active)
            std::remove(compositeFilePath(folder, static_cast<int>(j)).c_str());

    lastWorkbook = QString::fromStdString(path);
    statusBar()->showMessage(tr("Workbook written: %1").arg(lastWorkbook));
    openWorkbook(lastWorkbook);
}
