#include "cli/batch.h"

#include <QDir>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <fcntl.h>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <optional>
#include <sstream>
#include <thread>

#include "analysis/workbench.h"
#include "pipeline/settings_file.h"
#include "pipeline/folder.h"
#include "report/png_writer.h"
#include "report/file_identity.h"
#include "report/html_report.h"
#include "report/snapshot.h"
#include "report/results.h"
#include "report/tables.h"
#include "report/workbook.h"
#include "report/workbook_reader.h"
#include "watershed/watershed.h"

namespace uptake {
namespace {

// grids is the calling thread's own: the watershed overwrites all of it.
void saveImages(const Workbench& wb, const std::string& dir, const std::string& file, WatershedGrids* grids) {
    // A folder per picture named by the whole file name: "a.png" and "a.PNG" stay apart, and
    // a listed file name holds no "/" and is never "." or "..", so nothing lands outside dir.
    // The name's bytes are kept as they are: a name that is not UTF-8 would not survive a
    // round trip through QString.
    const std::string base = dir + "/" + file;
    std::error_code ec;
    const bool created = std::filesystem::create_directories(base, ec);
    if (ec)
        throw std::runtime_error("cannot create the folder " + base + ": " + ec.message());
    const std::pair<const char*, const BmpBuffer*> views[] = {
        {"raw-red.png", &wb.images.rawRed}, {"raw-green.png", &wb.images.rawGreen}, {"raw-blue.png", &wb.images.rawBlue},
        {"red.png", &wb.images.redDisplay},     {"green.png", &wb.images.greenDisplay},     {"blue.png", &wb.images.blueDisplay},
        {"composite.png", &wb.images.composite}};
    // The picture's views reach the disk together (see AtomicFileGroup for what a crash
    // may cost): each view whole, all of them there once the picture is reported.
    QuickPngEncoder png;
    AtomicFileGroup files;
    if (created)
        files.syncFolderOnCommit(dir);
    for (const auto& [name, buffer] : views)
        files.add(base + "/" + name, png.encode(*buffer));
    if (grids) {
        BmpBuffer composite = wb.images.composite;
        watershed(composite, wb.nuclei.viableSeeds, *grids);
        files.add(base + "/watershed.png", png.encode(composite));
    }
    files.commit();
}

// The Qt messages of the picture a thread is analysing, or nullptr.
thread_local std::string* t_pictureMessages = nullptr;

void routeMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (t_pictureMessages) {
        if (!t_pictureMessages->empty())
            *t_pictureMessages += "; ";
        *t_pictureMessages += text.toStdString();
    } else if (type != QtDebugMsg) {
        std::fprintf(stderr, "uptake-batch: %s\n", text.toLocal8Bit().constData());
    }
    if (type == QtFatalMsg)
        std::abort();
}

// Why path cannot be read, from errno, in the words the messages use.
std::string readError(int error) {
    if (error == EACCES || error == EPERM)
        return "permission denied";
    if (error == ENOENT)
        return "there is no such file";
    return std::strerror(error);
}

// Only a regular file is read: a FIFO would block the worker for good, and a device need
// not end. Checked before anything opens the file for reading.
void checkRegularAndReadable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("Cannot read the picture " + path + ": " + readError(errno));
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error("Cannot read the picture " + path + ": not a regular file");
    if (::access(path.c_str(), R_OK) != 0)
        throw std::runtime_error("Cannot read the picture " + path + ": " + readError(errno));
}

// A composite kept on disk until the workbook takes it; the folder is private and removed
// at the end, so the file needs neither an atomic rename nor a flush to the disk.
void writeCompositeFile(const std::string& path, const std::vector<uint8_t>& png) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    f.close();
    if (!f)
        throw std::runtime_error("cannot write the composite to " + path + ": " + std::strerror(errno));
}

std::string megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// The memory the workers may hold in decoded pictures, shared by all of them. Requests
// are served in the order they come, so a large picture waiting for room is not passed
// over again and again by small ones.
class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t total) : m_total(total), m_free(total) {}
    uint64_t total() const { return m_total; }

    // bytes must not exceed total(): such a request would wait for ever.
    void take(uint64_t bytes) {
        std::unique_lock lock(m_mutex);
        const uint64_t ticket = m_nextTicket++;
        m_cv.wait(lock, [&] { return ticket == m_serving && bytes <= m_free; });
        m_free -= bytes;
        ++m_serving;
        lock.unlock();
        m_cv.notify_all(); // the next ticket may fit as well
    }

    void give(uint64_t bytes) {
        {
            std::lock_guard lock(m_mutex);
            m_free += bytes;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    const uint64_t m_total;
    uint64_t m_free;
    uint64_t m_nextTicket = 0;
    uint64_t m_serving = 0;
};

// A share of the budget for as long as one picture is analysed, given back however the
// analysis ends.
class BudgetShare {
public:
    BudgetShare(MemoryBudget& budget, uint64_t bytes) : m_budget(budget), m_bytes(bytes) { m_budget.take(bytes); }
    ~BudgetShare() { m_budget.give(m_bytes); }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

private:
    MemoryBudget& m_budget;
    uint64_t m_bytes;
};

// One picture on the worker's Workbench (every load replaces all of its pictures). Like
// the window, figures written before an error stay in the result. imageFolder is the
// picture's folder under --images; compositeFile is where the composite goes for the
// workbook (empty without --xlsx).
PictureResult analyse(Workbench& wb, const std::string& folder, const std::string& file, const Settings& s,
                      const BatchOptions& o, const std::string& imageFolder, WatershedGrids* grids,
                      ReportPicture* page, MemoryBudget& budget, const std::string& compositeFile) {
    PictureResult r;
    r.file = file;
    r.folder = folder;
    wb.nuclei = NucleusSearch{}; // without a search, the watershed has no seeds
    std::string said; // what Qt and its decoders say meanwhile
    t_pictureMessages = &said;
    try {
        checkRegularAndReadable(folder + file);
        const FileIdentity id = fileIdentity(folder + file);
        r.bytes = id.bytes;
        r.sha256 = id.sha256;
        const uint64_t need = decodedSizeEstimate(folder + file);
        if (need > budget.total())
            throw std::runtime_error("too large for the memory budget: " + file + " needs about " + megabytes(need) +
                                     " decoded, the whole budget (--max-memory) is " + megabytes(budget.total()));
        const BudgetShare share(budget, need);
        wb.analyseFile(folder + file, s, &r.figures);
        if (s.lookForNuclei)
            r.search = SearchDetails{wb.nuclei.viableEstimate, wb.nuclei.modalSize,
                                     static_cast<int64_t>(wb.nuclei.viableSeeds.size()),
                                     static_cast<int64_t>(wb.nuclei.smallSeeds.size())};
        if (!o.xlsx.empty()) {
            r.snapshot = Snapshot{s, r.figures};
            writeCompositeFile(compositeFile, encodePng(wb.images.composite));
            r.compositeFile = compositeFile;
        }
        if (!o.images.empty())
            saveImages(wb, o.images, imageFolder, grids);
        if (page) {
            if (s.lookForNuclei)
                page->sizes = sizeClasses(wb.nuclei);
            page->views = reportViews(wb, s.lookForNuclei, o.watershed ? grids : nullptr);
        }
    } catch (const std::bad_alloc&) {
        r.error = "there is not enough memory to analyse the picture " + folder + file;
    } catch (const std::exception& e) {
        r.error = e.what();
    } catch (...) {
        r.error = "unknown error";
    }
    t_pictureMessages = nullptr;
    if (!r.error.empty()) {
        r.search.reset();
        if (!said.empty())
            r.error += " (" + said + ")";
    }
    return r;
}

std::string duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    if (s < 60)
        return std::to_string(s) + " s";
    return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
}

// The results of the workers, handed to the writer in listing order.
class InOrder {
public:
    explicit InOrder(std::size_t n) : m_results(n), m_ready(n, 0) {}

    void put(std::size_t i, PictureResult r) {
        {
            std::lock_guard lock(m_mutex);
            m_results[i] = std::move(r);
            m_ready[i] = 1;
        }
        m_cv.notify_all();
    }

    PictureResult& wait(std::size_t i) {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_ready[i] != 0; });
        return m_results[i];
    }

    std::vector<PictureResult>& all() { return m_results; }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<PictureResult> m_results;
    std::vector<char> m_ready;
};

// Every output checked before the first picture is analysed, so that a long run does not
// end in an error it could have reported at once: no output is an input picture, none
// replaces an existing file without --force, and each one's folder exists and is writable.
// A picture to analyse: its folder (with its trailing delimiter) and file name, as bytes.
struct Input {
    std::string folder, file;
};

void checkOutputs(const BatchOptions& o, const std::vector<Input>& pictures) {
    std::vector<std::string> inputs;
    for (const Input& p : pictures) {
        std::error_code ec;
        inputs.push_back(std::filesystem::weakly_canonical(p.folder + p.file, ec).string());
    }
    const std::pair<const char*, std::string> outputs[] = {
        {"--csv", o.csv == "-" ? std::string() : o.csv}, {"--xlsx", o.xlsx}, {"--report", o.report}};
    for (const auto& [option, path] : outputs) {
        if (path.empty())
            continue;
        const QFileInfo info(QString::fromStdString(path));
        if (info.exists() || info.isSymLink()) {
            const std::string canonical = info.canonicalFilePath().toStdString();
            if (!canonical.empty() && std::find(inputs.begin(), inputs.end(), canonical) != inputs.end())
                throw std::runtime_error(std::string(option) + " " + path + " is one of the input pictures");
            if (!o.force)
                throw std::runtime_error("will not replace the existing file " + path + ": " + std::strerror(EEXIST) +
                                         " (--force replaces it)");
            if (info.isDir())
                throw std::runtime_error(std::string(option) + " " + path + " is a folder");
        }
        const std::string parent = info.absolutePath().toStdString();
        if (::access(parent.c_str(), W_OK | X_OK) != 0)
            throw std::runtime_error("cannot write " + path + ": the folder " + parent + " " +
                                     (errno == ENOENT ? "does not exist" : std::strerror(errno)));
    }
    if (!o.images.empty()) {
        const QFileInfo info(QString::fromStdString(o.images));
        if (info.exists() && !info.isDir())
            throw std::runtime_error("--images " + o.images + " is not a folder");
        const std::string existing = info.exists() ? o.images : info.absolutePath().toStdString();
        if (info.exists() || QFileInfo(QString::fromStdString(existing)).isDir()) {
            if (::access(existing.c_str(), W_OK | X_OK) != 0)
                throw std::runtime_error("cannot write into " + existing + ": " + std::strerror(errno));
        }
    }
}

} // namespace

uint64_t decodedSizeEstimate(const std::string& path) {
    QImageReader reader(QString::fromStdString(path));
    const QSize size = reader.size();
    if (!size.isValid())
        return kWorkingImagesBytes; // the decoder will say what is wrong with the file
    const QImage::Format f = reader.imageFormat();
    // 16-bit pictures are decoded to 16 bits a channel, everything else to 8.
    const bool deep = f == QImage::Format_RGBX64 || f == QImage::Format_RGBA64 ||
                      f == QImage::Format_RGBA64_Premultiplied || f == QImage::Format_Grayscale16;
    const uint64_t perPixel =
        std::max<uint64_t>(deep ? 8 : 4, static_cast<uint64_t>(QImage::toPixelFormat(f).bitsPerPixel()) / 8);
    return static_cast<uint64_t>(size.width()) * static_cast<uint64_t>(size.height()) * perPixel + kWorkingImagesBytes;
}

uint64_t parseSize(const std::string& text, const std::string& what) {
    const auto bad = [&] {
        return UsageError(what + " must be a size such as 500M or 2G, got \"" + text + "\"");
    };
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 15)
        throw bad();
    const uint64_t v = std::stoull(text.substr(0, digits));
    std::string unit = text.substr(digits);
    for (char& c : unit)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (unit.size() > 1 && unit.back() == 'B')
        unit.pop_back(); // "500MB" as "500M"
    int shift = 0;
    if (unit == "K")
        shift = 10;
    else if (unit == "M")
        shift = 20;
    else if (unit == "G")
        shift = 30;
    else if (unit == "T")
        shift = 40;
    else if (!unit.empty() && unit != "B")
        throw bad();
    if (v == 0)
        throw UsageError(what + " must be more than 0, got \"" + text + "\"");
    if (v > (UINT64_MAX >> shift))
        throw bad();
    return v << shift;
}

uint64_t defaultMemoryBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return UINT64_MAX; // unknown: no limit
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4;
}

int parseInt(const std::string& text, const std::string& what) {
    std::size_t used = 0;
    int v = 0;
    try {
        v = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size())
        throw UsageError(what + " must be a whole number, got \"" + text + "\"");
    return v;
}


std::vector<std::string> fieldNames(const std::string& pattern) {
    const QRegularExpression re(QString::fromStdString(pattern));
    if (!re.isValid())
        throw UsageError("--metadata " + pattern + " is not a valid pattern: " + re.errorString().toStdString() +
                         " at offset " + std::to_string(re.patternErrorOffset()));
    // The tables' own columns: a field of the same name would make a JSON key twice.
    std::set<std::string> taken = {"file",     "folder",  "bytes",  "sha256", "figures", "texts",
                                   "nuccount", "nucmode", "viable", "small",  "error"};
    for (const FigureInfo& f : kFigures)
        taken.insert(f.key);
    std::vector<std::string> names;
    for (const QString& name : re.namedCaptureGroups()) {
        if (name.isEmpty())
            continue;
        std::string n = name.toStdString();
        if (taken.count(n))
            throw UsageError("--metadata names the group " + n + ", which is already a column");
        names.push_back(std::move(n));
    }
    if (names.empty())
        throw UsageError("--metadata " + pattern + " names no group, e.g. (?<plate>[^_]+)_(?<well>[A-P][0-9]{2})");
    return names;
}

BatchOptions parseBatchOptions(int argc, char** argv) {
    BatchOptions o;
    // The command line as a shell would take it back, for the workbook's comments.
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        const bool plain = !a.empty() && a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789-_=./,:+@%") == std::string::npos;
        if (i > 0)
            o.commandLine += ' ';
        if (plain) {
            o.commandLine += a;
        } else {
            o.commandLine += '\'';
            for (char c : a)
                o.commandLine += c == '\'' ? std::string("'\\''") : std::string(1, c);
            o.commandLine += '\'';
        }
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    o.jobs = std::clamp(hardware, 1u, kMaxJobs);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string inlineValue;
        bool hasInline = false;
        if (a.rfind("--", 0) == 0) {
            if (const auto eq = a.find('='); eq != std::string::npos) {
                inlineValue = a.substr(eq + 1);
                a.erase(eq);
                hasInline = true;
            }
        }
        auto value = [&]() {
            if (hasInline) {
                hasInline = false;
                return inlineValue;
            }
            if (i + 1 >= argc)
                throw UsageError(a + " needs a value");
            return std::string(argv[++i]);
        };
        if (a == "--settings")
            o.settingsFile = value();
        else if (a == "--csv")
            o.csv = value();
        else if (a == "--xlsx")
            o.xlsx = value();
        else if (a == "--report")
            o.report = value();
        else if (a == "--images")
            o.images = value();
        else if (a == "--jobs" || a == "-j") {
            const int n = parseInt(value(), a);
            if (n < 1 || n > static_cast<int>(kMaxJobs))
                throw UsageError(a + " must be between 1 and " + std::to_string(kMaxJobs) + ", got " +
                                 std::to_string(n));
            o.jobs = static_cast<unsigned>(n);
        } else if (a == "--max-memory")
            o.maxMemory = parseSize(value(), a);
        else if (a == "--json")
            o.json = true;
        else if (a == "--watershed")
            o.watershed = true;
        else if (a == "--force")
            o.force = true;
        else if (a == "--metadata")
            o.metadata = value();
        else if (!a.empty() && a[0] == '-')
            throw UsageError("unknown option " + a);
        else
            o.inputs.push_back(a);
        if (hasInline)
            throw UsageError(a + " takes no value");
    }
    if (o.inputs.empty())
        throw UsageError("no picture or folder given");
    if (!o.metadata.empty())
        (void)fieldNames(o.metadata);
    if (o.watershed && o.images.empty() && o.report.empty())
        throw UsageError("--watershed needs --images DIR or --report FILE");
    if (o.csv == "-" && o.json)
        throw UsageError("--csv - and --json cannot both write to standard output");
    if (o.csv.empty() && o.xlsx.empty() && o.images.empty() && o.report.empty())
        o.json = true;
    return o;
}

void installMessageRouting() {
    qInstallMessageHandler(routeMessage);
}

int runBatch(const BatchOptions& o, std::ostream& out, std::ostream& err) {
    Settings s;
    s.lookForNuclei = true;
    if (!o.settingsFile.empty()) {
        // A settings file, or a workbook's picture sheet: any result can be run again.
        try {
            s = settingsFromSource(splitSettingsSource(o.settingsFile), s);
        } catch (const std::invalid_argument& e) {
            throw UsageError(e.what());
        }
    }

    // Paths stay bytes throughout (std::filesystem, POSIX calls): a name that is not UTF-8
    // is still the name of its file.
    namespace fs = std::filesystem;
    std::vector<Input> pictures;
    // A picture is its folder (links resolved) and its own name: the same folder reached
    // twice gives each picture once, while two names of one file in a folder stay two
    // pictures, as they are two result rows in the window.
    std::set<std::string> seen;
    auto add = [&](std::string folder, std::string file) {
        std::error_code ec;
        const std::string canonicalFolder = fs::weakly_canonical(folder, ec).string();
        if (!seen.insert((ec ? folder : canonicalFolder + "/") + file).second) {
            err << "uptake-batch: " << folder << file << " is given more than once; it is analysed once\n";
            return;
        }
        pictures.push_back({std::move(folder), std::move(file)});
    };
    for (const std::string& given : o.inputs) {
        std::error_code ec;
        const fs::file_status status = fs::status(given, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw UsageError("cannot read " + given + ": " + ec.message());
        // "day1/" and "day1" are the same folder, and the tables name it once, cleanly.
        const fs::path clean = fs::absolute(given).lexically_normal();
        if (fs::is_directory(status)) {
            std::string folder = clean.string();
            if (folder.empty() || folder.back() != '/')
                folder += '/';
            for (std::string& file : listPictures(folder))
                add(folder, std::move(file));
        } else if (fs::exists(status)) {
            add(clean.parent_path().string() + "/", clean.filename().string());
        } else {
            throw UsageError("no such picture or folder: " + given);
        }
    }
    checkOutputs(o, pictures);
    // The folder the tables name when a result has none: the first one.
    const std::string folder = pictures.empty() ? std::string() : pictures.front().folder;

    // Fields from the file names; a name the pattern does not match gets empty ones.
    std::vector<std::vector<std::pair<std::string, std::string>>> fields(pictures.size());
    if (!o.metadata.empty()) {
        const std::vector<std::string> names = fieldNames(o.metadata);
        const QRegularExpression re(QString::fromStdString(o.metadata));
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const QRegularExpressionMatch m = re.match(QString::fromStdString(pictures[i].file));
            if (!m.hasMatch())
                err << "uptake-batch: " << pictures[i].file << " does not match --metadata; its fields are empty\n";
            for (const std::string& name : names)
                fields[i].emplace_back(name, m.hasMatch() ? m.captured(QString::fromStdString(name)).toStdString()
                                                          : std::string());
        }
    }

    // Under --images each picture has a folder named by its file name; the same name from
    // another folder gets " (2)", " (3)" ... so that no picture's views replace another's.
    std::vector<std::string> imageFolders(pictures.size());
    if (!o.images.empty()) {
        std::map<std::string, int> uses;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const int k = ++uses[pictures[i].file];
            imageFolders[i] = k == 1 ? pictures[i].file : pictures[i].file + " (" + std::to_string(k) + ")";
        }
    }

    // The image plugins are loaded here, once, before any worker decodes; each worker
    // then decodes with its own reader and image objects.
    (void)QImageReader::supportedImageFormats();

    const std::size_t n = pictures.size();
    const bool keep = !o.csv.empty() || !o.xlsx.empty() || !o.report.empty();
    InOrder results(n);
    // The composites for the workbook wait on disk, not in memory, until it is written.
    // The folder goes with this function, however it ends.
    std::optional<QTemporaryDir> composites;
    if (!o.xlsx.empty()) {
        composites.emplace(QDir::tempPath() + "/uptake-batch-XXXXXX");
        if (!composites->isValid())
            throw std::runtime_error("cannot create a temporary folder for the composites in " +
                                     QDir::tempPath().toStdString() + ": " +
                                     composites->errorString().toStdString());
    }
    auto compositeFile = [&](std::size_t i) {
        return composites ? composites->filePath(QString::number(i) + ".png").toStdString() : std::string();
    };
    MemoryBudget budget(o.maxMemory != 0 ? o.maxMemory : defaultMemoryBudget());
    // The report's pictures, each written by the one worker that analyses its picture.
    std::vector<ReportPicture> pages(o.report.empty() ? 0 : n);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // Each worker keeps one Workbench and, for the watershed, one set of grids: their
        // buffers are reused from picture to picture.
        Workbench wb;
        std::unique_ptr<WatershedGrids> grids;
        if (o.watershed)
            grids = std::make_unique<WatershedGrids>();
        for (std::size_t i = next++; i < n; i = next++) {
            PictureResult r = analyse(wb, pictures[i].folder, pictures[i].file, s, o, imageFolders[i], grids.get(),
                                      pages.empty() ? nullptr : &pages[i], budget, compositeFile(i));
            r.fields = std::move(fields[i]);
            results.put(i, std::move(r));
        }
    };
    std::vector<std::jthread> workers;
    const std::size_t threads = std::min<std::size_t>(o.jobs, n);
    for (std::size_t t = 0; t < threads; ++t)
        workers.emplace_back(work);

    const auto start = std::chrono::steady_clock::now();
    bool anyFailed = false;
    for (std::size_t i = 0; i < n; ++i) {
        PictureResult& r = results.wait(i);
        if (o.progress)
            err << "\r\x1b[K"; // the progress line gives way to what follows
        if (!r.error.empty()) {
            anyFailed = true;
            err << r.file << ": " << r.error << '\n';
        }
        if (o.json)
            out << jsonLine(r, folder) << '\n' << std::flush;
        if (!keep)
            r = PictureResult{};
        if (o.progress) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            err << "picture " << i + 1 << " of " << n;
            if (i + 1 < n)
                err << ", about " << duration(elapsed / static_cast<double>(i + 1) * static_cast<double>(n - i - 1))
                    << " left";
            err << std::flush;
        }
    }
    workers.clear(); // joins
    if (o.progress && n > 0)
        err << '\n';

    // Each output on its own: one that cannot be written does not cost the others.
    bool outputFailed = false;
    auto attempt = [&](const std::function<void()>& write) {
        try {
            write();
        } catch (const std::exception& e) {
            err << "uptake-batch: " << e.what() << '\n';
            outputFailed = true;
        }
    };
    if (o.csv == "-") {
        out << csvTable(results.all(), folder) << std::flush;
    } else if (!o.csv.empty()) {
        attempt([&] {
            const std::string text = csvTable(results.all(), folder);
            writeFileAtomically(o.csv, std::vector<uint8_t>(text.begin(), text.end()), o.force);
        });
    }
    if (!o.xlsx.empty())
        attempt([&] {
            writeWorkbook(o.xlsx, folder, results.all(),
                          o.commandLine.empty() ? std::string() : "the command " + o.commandLine, o.force);
        });
    if (!o.report.empty())
        attempt([&] {
            ReportInput page;
            page.settings = s;
            page.commandLine = o.commandLine;
            const std::time_t now = std::time(nullptr);
            char stamp[32] = "";
            std::tm local{};
            if (localtime_r(&now, &local))
                std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
            page.created = stamp;
            for (std::size_t i = 0; i < pages.size(); ++i) {
                pages[i].result = std::move(results.all()[i]);
                pages[i].folder = pictures[i].folder;
                page.pictures.push_back(std::move(pages[i]));
            }
            const std::string html = htmlReport(page);
            writeFileAtomically(o.report, std::vector<uint8_t>(html.begin(), html.end()), o.force);
        });
    // A full disk or a closed pipe must not pass for a complete table.
    if (!out) {
        err << "uptake-batch: cannot write to standard output\n";
        outputFailed = true;
    }
    return anyFailed || outputFailed ? 1 : 0;
}

} // namespace uptake
