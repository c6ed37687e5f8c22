// File, "Report...": the quality-control page of the active rows.
#include <QDir>
#include <QFileDialog>
#include <QProgressDialog>
#include <QStatusBar>
#include <ctime>
#include <memory>

#include "app/tform1.h"
#include "report/file_identity.h"
#include "report/html_report.h"
#include "report/snapshot.h"

using namespace uptake;

namespace {

// If localtime_r fails, the stamp stays the empty string it was initialised to.
std::string localTime(std::time_t when, const char* format) {
    std::tm local{};
    char stamp[32] = "";
    if (localtime_r(&when, &local))
        std::strftime(stamp, sizeof stamp, format, &local);
    return stamp;
}

} // namespace

// Builds one ReportPicture per active row, in index order. Each picture is analysed again on a
// workbench of its own, and htmlReport turns the collected page into the returned HTML.
std::string TForm1::reportPage() {
    ReportInput page;
    page.created = localTime(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
    page.commandLine = "the Uptake " UPTAKE_VERSION " window";
    page.settings = readSettings();

    std::vector<int> active;
    for (std::size_t j = 0; j < results.size(); ++j)
        if (results[j].active)
            active.push_back(static_cast<int>(j));
    // The empty cancel text gives the dialog no cancel button. It is window-modal and appears only
    // when the work lasts longer than 300 ms.
    QProgressDialog progress(tr("Making the report..."), QString(), 0, static_cast<int>(active.size()), this);
    progress.setWindowTitle(QStringLiteral("Uptake"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    for (std::size_t k = 0; k < active.size(); ++k) {
        const int j = active[k];
        progress.setLabelText(tr("Picture %1 of %2").arg(k + 1).arg(active.size()));
        progress.setValue(static_cast<int>(k));

        ReportPicture p;
        p.result = results[j];
        p.result.file = rowCaption(j).toStdString();
        p.result.active = true;
        p.folder = folder;
        // The views come from a load of their own with the settings the row's figures
        // were made with: the views on show, the row on show and the window's workbench
        // stay as they are. A row never loaded (its load failed) takes the window's.
        const Settings s = p.result.snapshot ? p.result.snapshot->settings : readSettings();
        try {
            // Size and SHA-256 are taken right before the new load, so they describe the bytes
            // that this load reads.
            const FileIdentity id = fileIdentity(folder + p.result.file);
            p.result.bytes = id.bytes;
            p.result.sha256 = id.sha256;
            // A fresh Workbench is used for each picture and freed at the end of each pass; the
            // window's bench is never touched.
            auto wb = std::make_unique<Workbench>();
            Figures scratch; // the row's own figures are the ones reported
            wb->analyseFile(folder + p.result.file, s, &scratch);
            // Search details and size classes are filled only when the settings in use looked for
            // nuclei.
            if (s.lookForNuclei) {
                p.result.search = SearchDetails{wb->nuclei.viableEstimate, wb->nuclei.modalSize,
                                                static_cast<int64_t>(wb->nuclei.viableSeeds.size()),
                                                static_cast<int64_t>(wb->nuclei.smallSeeds.size())};
                p.sizes = sizeClasses(wb->nuclei);
            }
            p.views = reportViews(*wb, s.lookForNuclei, nullptr);
        } catch (const std::exception& e) {
            p.result.error = e.what();
            p.result.search.reset();
            p.sizes.reset();
            p.views = ReportViews{};
        }
        page.pictures.push_back(std::move(p));
    }
    // Reaching the maximum closes the progress dialog before the HTML is built.
    progress.setValue(static_cast<int>(active.size()));
    return htmlReport(page);
}

void TForm1::ReportClick() {
    if (elements.empty())
        throw std::runtime_error("There are no result rows to report");
    // Unprocessed active rows are analysed first, so every reported row has figures. The page is
    // built before the save dialog, so cancelling the dialog discards it.
    analyseUnprocessedRows();
    const std::string html = reportPage();

    // Proposed beside the pictures, named like the workbook.
    QString dir = QString::fromStdString(folder);
    // Trailing slashes are stripped so that dirName gives the folder's own name. The size check
    // keeps "/" intact. For "/data/plate7/" the proposed name is "plate7 report YYYY-MM-DD
    // HHMMSS.html".
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    const QString folderName = QDir(dir).dirName();
    const QString name = (folderName.isEmpty() ? QString() : folderName + QLatin1Char(' ')) +
                         QStringLiteral("report ") +
                         QString::fromStdString(localTime(std::time(nullptr), "%Y-%m-%d %H%M%S")) +
                         QStringLiteral(".html");
    QFileDialog dialog(this, tr("Save report"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({tr("Web pages (*.html)"), tr("All files (*)")});
    dialog.setDefaultSuffix(QStringLiteral("html"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDirectory(QString::fromStdString(folder));
    dialog.selectFile(name);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    try {
        writeFileAtomically(path.toStdString(), std::vector<uint8_t>(html.begin(), html.end()));
    } catch (const std::exception& e) {
        // The cause of a failed write is reported together with the chosen path, through handle's
        // error box.
        throw std::runtime_error("The report " + path.toStdString() + " was not written: " + e.what());
    }
    statusBar()->showMessage(tr("Report written: %1").arg(path));
}
