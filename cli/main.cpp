// uptake-batch: the window's analysis for a picture or a whole folder, without a window.
#include <QDir>
#include <QFileInfo>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include "analysis/workbench.h"
#include "cli/batch_settings.h"
#include "pipeline/folder.h"
#include "report/snapshot.h"
#include "report/workbook.h"
#include "watershed/watershed.h"

using namespace uptake;

namespace {

const char* kUsage = R"(Usage:
  uptake-batch PICTURE|FOLDER [options]
  uptake-batch table BLACK FULL OPTIONS

Analyses one picture, or every PNG picture of a folder in the order of the window's
result rows, exactly as "Do it" does in the window with "Look for nuclei" checked.

Options:
  --settings FILE.json  settings by the snapshot's names, e.g. {"RedBlack": 12, "BlueFull": 80,
                        "NucDiscrim": 300, "LookForNuclei": true, "NucleiChannel": "B"}
  --json                one JSON object per picture on standard output (the default output)
  --csv FILE            the same figures as one table, a line per picture
  --xlsx FILE           the workbook the window's export writes for these pictures
  --images DIR          PNGs of the raw channels, displays and composite per picture in
                        DIR/<picture name>/
  --watershed           with --images, also the composite after the watershed
  -h, --help            this text

The table command prints the 257-entry transfer table of a curve as one JSON array;
OPTIONS is "-" or letters of e (Exp.), s (Sq.), t (Thr.), i (Inv.):
  uptake-batch table 10 255 ti

Examples:
  uptake-batch ~/plates/day1 --csv day1.csv
  uptake-batch ~/plates/day1 --settings strict.json --xlsx day1.xlsx
  uptake-batch ~/plates/day1/a.png --images /tmp/views
)";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string input;
    std::string settingsFile;
    std::string csv, xlsx, images;
    bool json = false, watershed = false;
};

struct PictureResult {
    std::string file;
    RowFigures figures;
    std::string error;
    bool searched = false;
    NucleusSearch nuc;
    reslts snapshot;
    std::vector<uint8_t> composite;
};

int parseInt(const std::string& text, const char* what) {
    std::size_t used = 0;
    int v = 0;
    try {
        v = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size())
        throw UsageError(std::string(what) + " must be a whole number, got \"" + text + "\"");
    return v;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError("cannot read the settings file " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// 8-bit RGB PNG of a BMP buffer, top row first, with the buffer's exact colour bytes.
void savePng(const BmpBuffer& b, const QString& path) {
    QImage img(b.width(), b.height(), QImage::Format_RGB888);
    const uint8_t* px = b.data() + b.pixelDataOffset();
    for (int y = 0; y < b.height(); ++y) {
        const uint8_t* row = px + static_cast<std::size_t>(b.height() - 1 - y) * b.rowBytes();
        uchar* out = img.scanLine(y);
        for (int x = 0; x < b.width(); ++x) {
            out[3 * x] = row[4 * x + 2];
            out[3 * x + 1] = row[4 * x + 1];
            out[3 * x + 2] = row[4 * x];
        }
    }
    if (!img.save(path, "PNG"))
        throw std::runtime_error("cannot write " + path.toStdString());
}

void saveImages(const Workbench& wb, const std::string& dir, const std::string& file, bool watershed) {
    const QString base = QString::fromStdString(dir) + "/" + QFileInfo(QString::fromStdString(file)).completeBaseName();
    if (!QDir().mkpath(base))
        throw std::runtime_error("cannot create the folder " + base.toStdString());
    const std::pair<const char*, const BmpBuffer*> views[] = {
        {"raw-red.png", &wb.images.Image5}, {"raw-green.png", &wb.images.Image6}, {"raw-blue.png", &wb.images.Image7},
        {"red.png", &wb.images.Image1},     {"green.png", &wb.images.Image2},     {"blue.png", &wb.images.Image3},
        {"composite.png", &wb.images.Image4}};
    for (const auto& [name, buffer] : views)
        savePng(*buffer, base + "/" + name);
    if (watershed) {
        BmpBuffer composite = wb.images.Image4;
        WatershedGrids grids;
        Watershed(composite, wb.nuc.nucpos, grids);
        savePng(composite, base + "/watershed.png");
    }
}

PictureResult analyse(const std::string& folder, const std::string& file, const Settings& s, const Options& o) {
    PictureResult r;
    r.file = file;
    Workbench wb;
    try {
        wb.LoadPict(folder + file, s, &r.figures);
        r.searched = s.lookForNuclei;
        r.nuc = wb.nuc;
        r.snapshot = takeSnapshot(s, r.figures);
        if (!o.xlsx.empty())
            r.composite = wb.images.Image4.bytes();
        if (!o.images.empty())
            saveImages(wb, o.images, file, o.watershed);
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

// A JSON string literal with JSON's escapes.
std::string jsonString(const std::string& text) {
    const QByteArray a = QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2).toStdString();
}

// One object per picture, names in a fixed order: file, figures, then the search's
// figures or the error.
std::string jsonLine(const PictureResult& r) {
    std::string out = "{\"file\":" + jsonString(r.file) + ",\"figures\":[";
    const auto figures = r.figures.waarden();
    for (std::size_t i = 0; i < figures.size(); ++i)
        out += (i ? "," : "") + jsonString(figures[i]);
    out += "]";
    if (!r.error.empty())
        out += ",\"error\":" + jsonString(r.error);
    else if (r.searched)
        out += ",\"nuccount\":" + std::to_string(r.nuc.nuccount) + ",\"nucmode\":" + std::to_string(r.nuc.nucmode) +
               ",\"viable\":" + std::to_string(r.nuc.nucpos.size()) + ",\"small\":" + std::to_string(r.nuc.smallpos.size());
    return out + "}";
}

std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string oneLine(std::string caption) {
    std::string out;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '\r' && i + 1 < caption.size() && caption[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else {
            out += caption[i];
        }
    }
    return out;
}

std::array<std::string, 10> captionsInShownOrder() {
    std::array<std::string, 10> c;
    for (int k = 0; k < 10; ++k)
        c[k] = kFigureCaptions[kWaardenToRecord[k]];
    return c;
}

void writeCsv(const std::string& path, const std::vector<PictureResult>& results) {
    std::ostringstream out;
    out << "file";
    for (const std::string& c : captionsInShownOrder())
        out << ',' << csvField(oneLine(c));
    out << ",nuccount,nucmode,viable,small,error\n";
    for (const PictureResult& r : results) {
        out << csvField(r.file);
        for (const std::string& t : r.figures.waarden())
            out << ',' << csvField(t);
        if (r.error.empty() && r.searched)
            out << ',' << r.nuc.nuccount << ',' << r.nuc.nucmode << ',' << r.nuc.nucpos.size() << ','
                << r.nuc.smallpos.size();
        else
            out << ",,,,";
        out << ',' << csvField(r.error) << '\n';
    }
    const std::string text = out.str();
    writeFileAtomically(path, std::vector<uint8_t>(text.begin(), text.end()));
}

void writeXlsx(const std::string& path, const std::string& folder, const std::vector<PictureResult>& results) {
    ExportInput in;
    in.folder = folder;
    for (const PictureResult& r : results) {
        ExportRow row;
        row.caption = r.file;
        row.captions = captionsInShownOrder();
        row.values = r.figures.waarden();
        row.snapshot = r.snapshot;
        row.composite = r.composite;
        in.rows.push_back(std::move(row));
    }
    writeWorkbook(path, in);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) {
            if (i + 1 >= argc)
                throw UsageError(std::string(name) + " needs a value");
            return std::string(argv[++i]);
        };
        if (a == "--settings")
            o.settingsFile = value("--settings");
        else if (a == "--csv")
            o.csv = value("--csv");
        else if (a == "--xlsx")
            o.xlsx = value("--xlsx");
        else if (a == "--images")
            o.images = value("--images");
        else if (a == "--json")
            o.json = true;
        else if (a == "--watershed")
            o.watershed = true;
        else if (!a.empty() && a[0] == '-')
            throw UsageError("unknown option " + a);
        else if (o.input.empty())
            o.input = a;
        else
            throw UsageError("more than one picture or folder given: " + a);
    }
    if (o.input.empty())
        throw UsageError("no picture or folder given");
    if (o.watershed && o.images.empty())
        throw UsageError("--watershed needs --images DIR");
    if (o.csv.empty() && o.xlsx.empty() && o.images.empty())
        o.json = true;
    return o;
}

int runTable(int argc, char** argv) {
    if (argc != 5)
        throw UsageError("table needs BLACK FULL OPTIONS, e.g. uptake-batch table 10 255 ti");
    const int black = parseInt(argv[2], "BLACK");
    const int full = parseInt(argv[3], "FULL");
    CurveSettings c;
    try {
        c = parseCurveOptions(black, full, argv[4]);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
    try {
        std::cout << tableJson(transferTable(c)) << '\n';
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}

int runBatch(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    Settings s;
    s.lookForNuclei = true;
    if (!o.settingsFile.empty()) {
        try {
            applySettingsJson(readFile(o.settingsFile), s);
        } catch (const std::invalid_argument& e) {
            throw UsageError(o.settingsFile + ": " + e.what());
        }
    }

    std::string folder;
    std::vector<std::string> files;
    const QFileInfo input(QString::fromStdString(o.input));
    if (input.isDir()) {
        folder = input.absoluteFilePath().toStdString() + "/";
        files = listPictures(folder);
    } else if (input.exists()) {
        folder = input.absolutePath().toStdString() + "/";
        files = {input.fileName().toStdString()};
    } else {
        throw UsageError("no such picture or folder: " + o.input);
    }

    const bool progress = isatty(STDERR_FILENO);
    std::vector<PictureResult> results;
    bool anyFailed = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (progress)
            std::cerr << "\rpicture " << i + 1 << " of " << files.size() << std::flush;
        PictureResult r = analyse(folder, files[i], s, o);
        if (!r.error.empty()) {
            anyFailed = true;
            if (!o.json)
                std::cerr << (progress ? "\n" : "") << r.file << ": " << r.error << '\n';
        }
        if (o.json)
            std::cout << jsonLine(r) << '\n' << std::flush;
        if (!o.csv.empty() || !o.xlsx.empty())
            results.push_back(std::move(r));
    }
    if (progress)
        std::cerr << '\n';
    if (!o.csv.empty())
        writeCsv(o.csv, results);
    if (!o.xlsx.empty())
        writeXlsx(o.xlsx, folder, results);
    return anyFailed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    // Image plugins are found through the application object; no display is needed.
    QCoreApplication app(argc, argv);
    try {
        if (argc >= 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
            std::cout << kUsage;
            return 0;
        }
        if (argc >= 2 && std::string(argv[1]) == "table")
            return runTable(argc, argv);
        return runBatch(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "uptake-batch: " << e.what() << "\n(see uptake-batch --help)\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "uptake-batch: " << e.what() << '\n';
        return 1;
    }
}
