#include "cli/batch.h"

#include <QDir>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <tuple>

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

// Writes the picture's views and returns them uncommitted: the caller commits them, so
// that they can travel to the disk while the next picture is analysed. grids and png are
// the calling thread's own: the watershed overwrites all of grids, and png keeps its
// buffers from one picture to the next.
std::unique_ptr<AtomicFileGroup> saveImages(const Workbench& wb, const std::string& dir, const std::string& file,
                                            WatershedGrids* grids, QuickPngEncoder& png) {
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
    auto files = std::make_unique<AtomicFileGroup>();
    if (created)
        files->syncFolderOnCommit(dir);
    for (const auto& [name, buffer] : views)
        files->add(base + "/" + name, png.encode(*buffer));
    if (grids) {
        BmpBuffer composite = wb.images.composite;
        watershed(composite, wb.nuclei.viableSeeds, *grids);
        files->add(base + "/watershed.png", png.encode(composite));
    }
    return files;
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

// Views written under --images that still wait for their commit, and what Qt said while
// the picture was analysed: a failing commit becomes the picture's error just as if it had
// failed where the views were written.
struct UncommittedViews {
    std::unique_ptr<AtomicFileGroup> files;
    std::string said;
};

// The exception being handled, in the words of a picture's error.
std::string pictureError(const std::string& picture) {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "there is not enough memory to analyse the picture " + picture;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// A picture that failed with r.error: its search details go, and what Qt said while it
// was analysed is added to the error.
void markFailed(PictureResult& r, const std::string& said) {
    r.search.reset();
    if (!said.empty())
        r.error += " (" + said + ")";
}

// The error of a picture whose views could not be committed, as analyse gives it for an
// error in saveImages: the search details go, and the report shows no sizes and no views.
void viewsFailed(PictureResult& r, ReportPicture* page, const std::string& error, const std::string& said) {
    r.error = error;
    markFailed(r, said);
    if (page) {
        page->sizes.reset();
        page->views = ReportViews{};
    }
}

// One picture on the worker's Workbench (every load replaces all of its pictures). Like
// the window, figures written before an error stay in the result. imageFolder is the
// picture's folder under --images, whose views are left in views to be committed;
// compositeFile is where the composite goes for the workbook (empty without --xlsx and
// --composites).
PictureResult analyse(Workbench& wb, const std::string& folder, const std::string& file, const Settings& s,
                      const BatchOptions& o, const std::string& imageFolder, WatershedGrids* grids,
                      QuickPngEncoder& viewPng, UncommittedViews& views, ReportPicture* page, MemoryBudget& budget,
                      const std::string& compositeFile) {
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
        if (!compositeFile.empty()) {
            r.snapshot = Snapshot{s, r.figures};
            // In the composites folder the file outlives the run and others read it.
            if (o.composites.empty())
                writeCompositeFile(compositeFile, encodePng(wb.images.composite));
            else
                writeFileAtomically(compositeFile, encodePng(wb.images.composite));
            r.compositeFile = compositeFile;
        }
        if (!o.images.empty())
            views.files = saveImages(wb, o.images, imageFolder, grids, viewPng);
        if (page) {
            if (s.lookForNuclei)
                page->sizes = sizeClasses(wb.nuclei);
            page->views = reportViews(wb, s.lookForNuclei, o.watershed ? grids : nullptr);
        }
    } catch (...) {
        r.error = pictureError(folder + file);
    }
    t_pictureMessages = nullptr;
    if (!r.error.empty())
        markFailed(r, said);
    views.said = std::move(said);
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

// The arguments from argv[first], each option with its value given as "--option VALUE" or
// "--option=VALUE".
class Arguments {
public:
    Arguments(int argc, char** argv, int first) : m_argc(argc), m_argv(argv), m_i(first - 1) {}

    // Moves to the next argument; false after the last. Throws UsageError when the
    // argument before was given a value it did not take.
    bool next() {
        if (m_hasInline)
            throw UsageError(m_name + " takes no value");
        if (++m_i >= m_argc)
            return false;
        m_name = m_argv[m_i];
        if (m_name.rfind("--", 0) == 0) {
            if (const auto eq = m_name.find('='); eq != std::string::npos) {
                m_inline = m_name.substr(eq + 1);
                m_name.erase(eq);
                m_hasInline = true;
            }
        }
        return true;
    }
    const std::string& name() const { return m_name; }
    std::string value() {
        if (m_hasInline) {
            m_hasInline = false;
            return m_inline;
        }
        if (m_i + 1 >= m_argc)
            throw UsageError(m_name + " needs a value");
        return m_argv[++m_i];
    }

private:
    int m_argc;
    char** m_argv;
    int m_i;
    std::string m_name, m_inline;
    bool m_hasInline = false;
};

// The output options a run and a merge share, into o; false when the argument is none.
template <typename Options>
bool outputOption(Arguments& args, Options& o) {
    const std::string& a = args.name();
    if (a == "--csv")
        o.csv = args.value();
    else if (a == "--xlsx")
        o.xlsx = args.value();
    else if (a == "--report")
        o.report = args.value();
    else if (a == "--json")
        o.json = true;
    else if (a == "--force")
        o.force = true;
    else
        return false;
    return true;
}

// The command line as a shell would take it back, for the workbook's comments.
std::string shellCommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        const bool plain = !a.empty() && a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789-_=./,:+@%") == std::string::npos;
        if (i > 0)
            line += ' ';
        if (plain) {
            line += a;
        } else {
            line += '\'';
            for (char c : a)
                line += c == '\'' ? std::string("'\\''") : std::string(1, c);
            line += '\'';
        }
    }
    return line;
}

// Every output checked before the first picture is analysed, so that a long run does not
// end in an error it could have reported at once: no output is an input picture, none
// replaces an existing file without --force, and each one's folder exists and is writable.
// A picture to analyse: its folder (with its trailing delimiter) and file name, as bytes.
struct Input {
    std::string folder, file;
};

// The files a run or a merge writes at the end.
struct OutputFiles {
    std::string csv, xlsx, report;
    bool force = false;
    std::string commandLine;
};

// inputs: the files read (the pictures, or the shards of a merge), which no output may be;
// inputsAre names them in the message.
void checkOutputFiles(const OutputFiles& o, const std::vector<std::string>& inputs, const std::string& inputsAre) {
    std::set<std::string> canonicalInputs;
    for (const std::string& p : inputs) {
        std::error_code ec;
        canonicalInputs.insert(std::filesystem::weakly_canonical(p, ec).string());
    }
    const std::pair<const char*, std::string> outputs[] = {
        {"--csv", o.csv == "-" ? std::string() : o.csv}, {"--xlsx", o.xlsx}, {"--report", o.report}};
    for (const auto& [option, path] : outputs) {
        if (path.empty())
            continue;
        const QFileInfo info(QString::fromStdString(path));
        if (info.exists() || info.isSymLink()) {
            const std::string canonical = info.canonicalFilePath().toStdString();
            if (!canonical.empty() && canonicalInputs.count(canonical))
                throw std::runtime_error(std::string(option) + " " + path + " is one of the " + inputsAre);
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
}

// A folder the run writes into (--images, --composites): one that exists must be a
// writable folder; a missing one is created later.
void checkOutputFolder(const std::string& option, const std::string& dir) {
    const QFileInfo info(QString::fromStdString(dir));
    if (info.exists() && !info.isDir())
        throw std::runtime_error(option + " " + dir + " is not a folder");
    const std::string existing = info.exists() ? dir : info.absolutePath().toStdString();
    if (info.exists() || QFileInfo(QString::fromStdString(existing)).isDir()) {
        if (::access(existing.c_str(), W_OK | X_OK) != 0)
            throw std::runtime_error("cannot write into " + existing + ": " + std::strerror(errno));
    }
}

OutputFiles outputFiles(const BatchOptions& o) { return {o.csv, o.xlsx, o.report, o.force, o.commandLine}; }

void checkOutputs(const BatchOptions& o, const std::vector<Input>& pictures) {
    std::vector<std::string> inputs;
    for (const Input& p : pictures)
        inputs.push_back(p.folder + p.file);
    checkOutputFiles(outputFiles(o), inputs, "input pictures");
    if (!o.images.empty())
        checkOutputFolder("--images", o.images);
    if (!o.composites.empty())
        checkOutputFolder("--composites", o.composites);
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
                                   "nuccount", "nucmode", "viable", "small",  "error",  "shard"};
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
    o.commandLine = shellCommandLine(argc, argv);
    const unsigned hardware = std::thread::hardware_concurrency();
    o.jobs = std::clamp(hardware, 1u, kMaxJobs);
    for (Arguments args(argc, argv, 1); args.next();) {
        const std::string& a = args.name();
        if (outputOption(args, o))
            continue;
        if (a == "--settings")
            o.settingsFile = args.value();
        else if (a == "--images")
            o.images = args.value();
        else if (a == "--jobs" || a == "-j") {
            const int n = parseInt(args.value(), a);
            if (n < 1 || n > static_cast<int>(kMaxJobs))
                throw UsageError(a + " must be between 1 and " + std::to_string(kMaxJobs) + ", got " +
                                 std::to_string(n));
            o.jobs = static_cast<unsigned>(n);
        } else if (a == "--max-memory")
            o.maxMemory = parseSize(args.value(), a);
        else if (a == "--watershed")
            o.watershed = true;
        else if (a == "--metadata")
            o.metadata = args.value();
        else if (a == "--shard")
            std::tie(o.shardPart, o.shardParts) = parseShard(args.value());
        else if (a == "--composites")
            o.composites = args.value();
        else if (!a.empty() && a[0] == '-')
            throw UsageError("unknown option " + a);
        else
            o.inputs.push_back(a);
    }
    if (o.inputs.empty())
        throw UsageError("no picture or folder given");
    if (!o.metadata.empty())
        (void)fieldNames(o.metadata);
    if (o.watershed && o.images.empty() && o.report.empty() && o.composites.empty())
        throw UsageError("--watershed needs --images DIR, --report FILE or --composites DIR");
    if (o.csv == "-" && o.json)
        throw UsageError("--csv - and --json cannot both write to standard output");
    if (!o.composites.empty() && o.shardParts == 0)
        throw UsageError("--composites DIR keeps the details of a part for uptake-batch merge: it needs --shard K/N");
    if (o.csv.empty() && o.xlsx.empty() && o.images.empty() && o.report.empty())
        o.json = true;
    return o;
}

std::pair<int, int> parseShard(const std::string& text) {
    const auto slash = text.find('/');
    const auto bad = [&](const std::string& why) {
        return UsageError("--shard must be K/N with 1 <= K <= N (part K of N), got \"" + text + "\"" + why);
    };
    if (slash == std::string::npos)
        throw bad("");
    int k = 0, n = 0;
    try {
        k = parseInt(text.substr(0, slash), "K");
        n = parseInt(text.substr(slash + 1), "N");
    } catch (const UsageError& e) {
        throw bad(std::string(": ") + e.what());
    }
    if (n < 1 || k < 1 || k > n)
        throw bad("");
    return {k, n};
}

RowRange shardRows(int k, int n, int64_t m) {
    // floor((k - 1) m / n) .. floor(k m / n) - 1: the parts tile the listing, none overlaps.
    // 128-bit products: k m must not overflow whatever the listing's length.
    const auto at = [&](int j) { return static_cast<int64_t>(static_cast<__int128>(j) * m / n); };
    return {at(k - 1), at(k)};
}

void installMessageRouting() {
    qInstallMessageHandler(routeMessage);
}

namespace {

// The first 16 hex digits of the SHA-256 of text: enough to tell two runs apart.
std::string digest16(const std::string& text) { return sha256Hex(text.data(), text.size()).substr(0, 16); }

// What decides a part's lines and views besides the listing: two parts with other
// settings, another --metadata or --watershed do not belong in one merge.
std::string settingsDigest(const Settings& s, const std::string& metadata, bool watershed) {
    return digest16(settingsJson(s) + "\nmetadata " + metadata + "\nwatershed " + (watershed ? "1" : "0"));
}

// Every file a run's parts keep in the composites folder starts with this name; runs of
// another listing, other settings or another number of parts get another.
std::string runName(const ShardMark& m) {
    return m.inputs.substr(0, 12) + m.settings.substr(0, 12) + "-" + std::to_string(m.parts);
}
std::string pictureStem(const std::string& run, int64_t row) { return run + "-" + std::to_string(row); }
std::string partManifestName(const std::string& run, int part) {
    return run + "-part" + std::to_string(part) + ".json";
}

// The report's views as files in the composites folder, by the name each file ends in.
const std::pair<const char*, std::vector<uint8_t> ReportViews::*> kViewFiles[] = {
    {"thumbnail", &ReportViews::thumbnail}, {"overlay", &ReportViews::overlay}, {"red", &ReportViews::red},
    {"green", &ReportViews::green},         {"blue", &ReportViews::blue},       {"watershed", &ReportViews::watershed}};

void writeJsonFile(const std::string& path, const QJsonObject& o) {
    const QByteArray text = QJsonDocument(o).toJson(QJsonDocument::Compact);
    writeFileAtomically(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError("cannot read " + path + ": " + readError(errno));
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

QJsonObject readJsonFile(const std::string& path) {
    const std::vector<uint8_t> text = readBytes(path);
    QJsonParseError e;
    const QJsonDocument d = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char*>(text.data()), static_cast<qsizetype>(text.size())), &e);
    if (!d.isObject())
        throw UsageError(path + " is not a JSON object: " + e.errorString().toStdString());
    return d.object();
}

// What a merge needs of a part besides its lines: the settings themselves and what the
// digests in the lines were made from. Written before the first picture is analysed.
void writePartManifest(const std::string& dir, const std::string& run, const ShardMark& m, const Settings& s,
                       const std::string& metadata, bool watershed) {
    QJsonObject o{{"part", m.part},
                  {"of", m.parts},
                  {"rows", static_cast<qint64>(m.rows)},
                  {"inputs", QString::fromStdString(m.inputs)},
                  {"settings", QString::fromStdString(m.settings)},
                  {"metadata", QString::fromStdString(metadata)},
                  {"watershed", watershed}};
    o["values"] = QJsonDocument::fromJson(QByteArray::fromStdString(settingsJson(s))).object();
    writeJsonFile(dir + "/" + partManifestName(run, m.part), o);
}

// What a merge needs of one picture besides its line and composite: whether the workbook
// records its snapshot, its nucleus sizes and the report's views. The record is written
// last, so that it stands for a complete set.
void writePictureDetails(const std::string& dir, const std::string& stem, const PictureResult& r,
                         const ReportPicture& page) {
    QJsonObject record{{"snapshot", r.snapshot.has_value()}};
    if (page.sizes) {
        QJsonArray viable, small;
        for (int k = 0; k < kSizeClasses; ++k) {
            viable.append(page.sizes->viable[k]);
            small.append(page.sizes->small[k]);
        }
        record["sizes"] = QJsonObject{{"viable", viable}, {"small", small}};
    }
    QJsonObject views;
    for (const auto& [name, member] : kViewFiles) {
        const std::vector<uint8_t>& bytes = page.views.*member;
        if (bytes.empty())
            continue;
        const std::string file = stem + "-" + name + ".jpg";
        writeFileAtomically(dir + "/" + file, bytes);
        views[name] = QString::fromStdString(file);
    }
    record["views"] = views;
    writeJsonFile(dir + "/" + stem + ".json", record);
}

// The CSV, the workbook and the report at the end of a run or a merge, each on its own:
// one that cannot be written does not cost the others. pages holds a page per result
// when there is a report; results and pages are used up. Returns false when an output
// (standard output included) could not be written.
bool writeOutputs(const OutputFiles& o, std::vector<PictureResult>& results, std::vector<ReportPicture>& pages,
                  const Settings& s, const std::string& folder, std::ostream& out, std::ostream& err) {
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
        out << csvTable(results, folder) << std::flush;
    } else if (!o.csv.empty()) {
        attempt([&] {
            const std::string text = csvTable(results, folder);
            writeFileAtomically(o.csv, std::vector<uint8_t>(text.begin(), text.end()), o.force);
        });
    }
    if (!o.xlsx.empty())
        attempt([&] {
            writeWorkbook(o.xlsx, folder, results,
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
                pages[i].result = std::move(results[i]);
                pages[i].folder = pages[i].result.folder;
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
    return !outputFailed;
}

} // namespace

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

    // Under --images each picture has a folder named by its file name; the same name from
    // another folder gets " (2)", " (3)" ... so that no picture's views replace another's.
    // Counted over the whole listing, so that a part names them as the whole run does.
    std::vector<std::string> imageFolders(pictures.size());
    if (!o.images.empty()) {
        std::map<std::string, int> uses;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const int k = ++uses[pictures[i].file];
            imageFolders[i] = k == 1 ? pictures[i].file : pictures[i].file + " (" + std::to_string(k) + ")";
        }
    }

    // A part of the listing: its lines are marked with where they belong in the whole.
    std::optional<ShardMark> mark;
    std::string run; // the name the part's files in the composites folder start with
    RowRange part{0, static_cast<int64_t>(pictures.size())};
    if (o.shardParts != 0) {
        std::string listing;
        for (const Input& p : pictures)
            listing += p.folder + p.file + '\0';
        mark = ShardMark{o.shardPart, o.shardParts, 0, part.end, digest16(listing),
                         settingsDigest(s, o.metadata, o.watershed), std::string()};
        run = runName(*mark);
        part = shardRows(o.shardPart, o.shardParts, part.end);
        pictures = std::vector<Input>(pictures.begin() + part.first, pictures.begin() + part.end);
        if (!imageFolders.empty())
            imageFolders = std::vector<std::string>(imageFolders.begin() + part.first, imageFolders.begin() + part.end);
    }
    if (!o.composites.empty()) {
        if (!mark)
            throw UsageError("--composites DIR needs --shard K/N");
        std::error_code ec;
        std::filesystem::create_directories(o.composites, ec);
        if (ec)
            throw std::runtime_error("cannot create the folder " + o.composites + ": " + ec.message());
        writePartManifest(o.composites, run, *mark, s, o.metadata, o.watershed);
    }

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

    // The image plugins are loaded here, once, before any worker decodes; each worker
    // then decodes with its own reader and image objects.
    (void)QImageReader::supportedImageFormats();

    const std::size_t n = pictures.size();
    const bool keep = !o.csv.empty() || !o.xlsx.empty() || !o.report.empty();
    InOrder results(n);
    // The composites for the workbook wait on disk, not in memory, until it is written.
    // The folder goes with this function, however it ends.
    std::optional<QTemporaryDir> composites;
    if (!o.xlsx.empty() && o.composites.empty()) {
        composites.emplace(QDir::tempPath() + "/uptake-batch-XXXXXX");
        if (!composites->isValid())
            throw std::runtime_error("cannot create a temporary folder for the composites in " +
                                     QDir::tempPath().toStdString() + ": " +
                                     composites->errorString().toStdString());
    }
    // A part's names in the composites folder carry the row in the whole listing, so the
    // parts of one run never write the same name.
    auto stem = [&](std::size_t i) { return pictureStem(run, part.first + static_cast<int64_t>(i)); };
    auto compositeFile = [&](std::size_t i) {
        if (!o.composites.empty())
            return o.composites + "/" + stem(i) + ".png";
        return composites ? composites->filePath(QString::number(i) + ".png").toStdString() : std::string();
    };
    MemoryBudget budget(o.maxMemory != 0 ? o.maxMemory : defaultMemoryBudget());
    // The report's pictures, each written by the one worker that analyses its picture.
    std::vector<ReportPicture> pages(o.report.empty() ? 0 : n);
    // Why a picture's details could not be kept in the composites folder, "" when they were.
    std::vector<std::string> detailErrors(n);
    std::atomic<std::size_t> next{0};
    // A picture on its way out of a worker. Its views (under --images) are committed on a
    // thread of their own while the worker analyses the next picture, so the worker does
    // not sit idle while the disk flushes; the picture's details and result go out only
    // once the commit has succeeded or failed.
    struct Outgoing {
        std::size_t i = 0;
        PictureResult r;
        ReportPicture passing; // without a report, the views for the composites folder
        ReportPicture* page = nullptr;
        UncommittedViews views;
        std::packaged_task<void()> commit;
        std::future<void> committed;
        std::jthread committer; // last: joined before the task it runs is destroyed
    };
    auto send = [&](Outgoing& g) {
        if (g.committed.valid()) {
            try {
                g.committed.get();
            } catch (...) {
                viewsFailed(g.r, g.page, pictureError(g.r.folder + g.r.file), g.views.said);
            }
        }
        g.r.fields = std::move(fields[g.i]);
        if (!o.composites.empty()) {
            try {
                writePictureDetails(o.composites, stem(g.i), g.r, *g.page);
            } catch (const std::exception& e) {
                detailErrors[g.i] = e.what();
            }
        }
        results.put(g.i, std::move(g.r));
    };
    auto work = [&] {
        // Each worker keeps one Workbench, one encoder of views and, for the watershed, one
        // set of grids: their buffers are reused from picture to picture.
        Workbench wb;
        QuickPngEncoder viewPng;
        std::unique_ptr<WatershedGrids> grids;
        if (o.watershed)
            grids = std::make_unique<WatershedGrids>();
        std::unique_ptr<Outgoing> waiting; // the last picture, while its views are committed
        for (std::size_t i = next++; i < n; i = next++) {
            auto g = std::make_unique<Outgoing>();
            g->i = i;
            g->page = !pages.empty() ? &pages[i] : !o.composites.empty() ? &g->passing : nullptr;
            g->r = analyse(wb, pictures[i].folder, pictures[i].file, s, o, imageFolders[i], grids.get(), viewPng,
                           g->views, g->page, budget, compositeFile(i));
            if (waiting) {
                send(*waiting);
                waiting.reset();
            }
            if (!g->views.files) {
                send(*g);
                continue;
            }
            g->commit = std::packaged_task<void()>([files = g->views.files.get()] { files->commit(); });
            g->committed = g->commit.get_future();
            try {
                g->committer = std::jthread([task = &g->commit] { (*task)(); });
            } catch (const std::system_error&) {
                g->commit(); // no thread to spare: committed here and now
            }
            waiting = std::move(g);
        }
        if (waiting)
            send(*waiting);
    };
    std::vector<std::jthread> workers;
    const std::size_t threads = std::min<std::size_t>(o.jobs, n);
    for (std::size_t t = 0; t < threads; ++t)
        workers.emplace_back(work);

    const auto start = std::chrono::steady_clock::now();
    bool anyFailed = false, detailsFailed = false;
    for (std::size_t i = 0; i < n; ++i) {
        PictureResult& r = results.wait(i);
        if (o.progress)
            err << "\r\x1b[K"; // the progress line gives way to what follows
        if (!r.error.empty()) {
            anyFailed = true;
            err << r.file << ": " << r.error << '\n';
        }
        if (!detailErrors[i].empty()) {
            detailsFailed = true;
            err << "uptake-batch: " << detailErrors[i] << '\n';
        }
        if (o.json) {
            if (mark) {
                mark->row = part.first + static_cast<int64_t>(i);
                mark->composite = o.composites.empty() || r.compositeFile.empty() ? std::string() : stem(i) + ".png";
            }
            out << jsonLine(r, folder, mark ? &*mark : nullptr) << '\n' << std::flush;
        }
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

    const bool outputsWritten = writeOutputs(outputFiles(o), results.all(), pages, s, folder, out, err);
    return anyFailed || detailsFailed || !outputsWritten ? 1 : 0;
}

MergeOptions parseMergeOptions(int argc, char** argv) {
    MergeOptions o;
    o.commandLine = shellCommandLine(argc, argv);
    for (Arguments args(argc, argv, 2); args.next();) {
        const std::string& a = args.name();
        if (outputOption(args, o))
            continue;
        if (a == "--composites")
            o.composites = args.value();
        else if (!a.empty() && a[0] == '-')
            throw UsageError("unknown option " + a + " of merge");
        else
            o.shards.push_back(a);
    }
    if (o.shards.empty())
        throw UsageError("merge needs the JSON lines of the shards, e.g. uptake-batch merge part*.jsonl --csv all.csv");
    const std::pair<const char*, std::string> needDetails[] = {{"--xlsx", o.xlsx}, {"--report", o.report}};
    for (const auto& [option, path] : needDetails)
        if (!path.empty() && o.composites.empty())
            throw UsageError(std::string(option) +
                             " needs --composites DIR: the shards keep the composites, settings and views there "
                             "(run them with --shard K/N --composites DIR)");
    if (o.csv == "-" && o.json)
        throw UsageError("--csv - and --json cannot both write to standard output");
    if (o.csv.empty() && o.xlsx.empty() && o.report.empty())
        o.json = true;
    return o;
}

namespace {

// One line of a shard, with where it came from.
struct ShardRow {
    PictureResult result;
    ShardMark mark;
    std::size_t shard = 0; // index into MergeOptions::shards
    int64_t line = 0;
};

// Every line of every shard, checked against the first line read: one listing, one set of
// settings, one number of parts, each row where its part puts it.
std::vector<ShardRow> readShards(const std::vector<std::string>& shards) {
    std::vector<ShardRow> rows;
    for (std::size_t k = 0; k < shards.size(); ++k) {
        const std::string& path = shards[k];
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw UsageError("cannot read the shard " + path + ": " + readError(errno));
        std::string text;
        for (int64_t line = 1; std::getline(in, text); ++line) {
            const std::string where = path + ", line " + std::to_string(line);
            ReadLine read;
            try {
                read = readJsonLine(text);
            } catch (const std::invalid_argument& e) {
                throw UsageError(where + " is not a line uptake-batch wrote: " + e.what());
            }
            if (!read.shard)
                throw UsageError(where + " has no shard mark: merge takes the output of uptake-batch --shard K/N");
            const ShardMark& m = *read.shard;
            if (!rows.empty()) {
                const ShardMark& first = rows.front().mark;
                const std::string& firstPath = shards[rows.front().shard];
                if (m.parts != first.parts)
                    throw UsageError(path + " is a part of " + std::to_string(m.parts) + ", " + firstPath +
                                     " a part of " + std::to_string(first.parts) +
                                     ": the shards of one run are parts of the same N");
                if (m.inputs != first.inputs || m.rows != first.rows)
                    throw UsageError(path + " lists other pictures than " + firstPath +
                                     ": the shards of one run are given the same inputs in the same order");
                if (m.settings != first.settings)
                    throw UsageError(path + " was run with other settings (or --metadata, --watershed) than " +
                                     firstPath);
            }
            const RowRange range = shardRows(m.part, m.parts, m.rows);
            if (m.part < 1 || m.part > m.parts || m.row < range.first || m.row >= range.end)
                throw UsageError(where + " has a shard mark that does not fit: row " + std::to_string(m.row) +
                                 " is not in part " + std::to_string(m.part) + " of " + std::to_string(m.parts));
            rows.push_back({std::move(read.result), m, k, line});
        }
        if (in.bad())
            throw UsageError("cannot read the shard " + path + ": " + readError(errno));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const ShardRow& a, const ShardRow& b) { return a.mark.row < b.mark.row; });
    return rows;
}

// Refuses a picture given twice and a part missing or cut short, naming the files.
void checkComplete(const std::vector<ShardRow>& rows, const std::vector<std::string>& shards) {
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const ShardRow& a = rows[i - 1];
        const ShardRow& b = rows[i];
        if (a.mark.row != b.mark.row)
            continue;
        const std::string part = "part " + std::to_string(b.mark.part) + " of " + std::to_string(b.mark.parts);
        if (a.shard == b.shard)
            throw UsageError(shards[a.shard] + " holds the picture " + b.result.file + " of " + part + " twice");
        throw UsageError(shards[a.shard] + " and " + shards[b.shard] + " both hold " + part + " (the picture " +
                         b.result.file + ")");
    }
    if (rows.empty() || static_cast<int64_t>(rows.size()) == rows.front().mark.rows)
        return;
    // Some rows are missing: say which parts, and where a part is only partly there.
    const ShardMark& m = rows.front().mark;
    std::string problems;
    std::size_t at = 0;
    for (int k = 1; k <= m.parts; ++k) {
        const RowRange range = shardRows(k, m.parts, m.rows);
        std::size_t held = 0;
        std::set<std::size_t> files;
        for (; at < rows.size() && rows[at].mark.row < range.end; ++at, ++held)
            files.insert(rows[at].shard);
        const int64_t want = range.end - range.first;
        if (static_cast<int64_t>(held) == want)
            continue;
        problems += problems.empty() ? "" : "; ";
        problems += "part " + std::to_string(k) + " of " + std::to_string(m.parts);
        if (held == 0) {
            problems += " (pictures " + std::to_string(range.first + 1) + " to " + std::to_string(range.end) + " of " +
                        std::to_string(m.rows) + ") is missing";
        } else {
            problems += " is cut short in " + shards[*files.begin()] + ": it holds " + std::to_string(held) + " of " +
                        std::to_string(want) + " pictures";
        }
    }
    throw UsageError("the shards are incomplete: " + problems);
}

// The settings of the parts, from their manifests in dir; refuses a part that did not keep
// its details there or kept them for another run.
Settings partSettings(const std::vector<ShardRow>& rows, const std::vector<std::string>& shards, const std::string& dir) {
    std::optional<Settings> settings;
    std::set<int> seen;
    for (const ShardRow& row : rows) {
        if (!seen.insert(row.mark.part).second)
            continue;
        const std::string name = dir + "/" + partManifestName(runName(row.mark), row.mark.part);
        if (!std::filesystem::exists(name))
            throw UsageError(shards[row.shard] + " did not keep its details in " + dir + " (there is no " + name +
                             "): run the shards with --composites " + dir);
        const QJsonObject m = readJsonFile(name);
        Settings s;
        try {
            applySettingsJson(QJsonDocument(m["values"].toObject()).toJson().toStdString(), s);
        } catch (const std::invalid_argument& e) {
            throw UsageError(name + " holds settings that cannot be read: " + e.what());
        }
        // The digest in the lines stands for these settings only if it is made from them.
        if (settingsDigest(s, m["metadata"].toString().toStdString(), m["watershed"].toBool()) != row.mark.settings ||
            m["inputs"].toString().toStdString() != row.mark.inputs)
            throw UsageError(name + " does not belong to the run of " + shards[row.shard]);
        settings = s;
    }
    return settings.value_or(Settings{});
}

// The picture's snapshot, composite, nucleus sizes and views from dir, as the whole run
// had them; page is filled only for a report.
void readPictureDetails(ShardRow& row, const std::string& shard, const std::string& dir, const Settings& s,
                        bool workbook, ReportPicture* page) {
    const std::string stem = pictureStem(runName(row.mark), row.mark.row);
    const std::string recordPath = dir + "/" + stem + ".json";
    if (!std::filesystem::exists(recordPath))
        throw UsageError(shard + ": the details of the picture " + row.result.file + " are not in " + dir +
                         " (there is no " + recordPath + ")");
    const QJsonObject record = readJsonFile(recordPath);
    PictureResult& r = row.result;
    if (record["snapshot"].toBool())
        r.snapshot = Snapshot{s, r.figures};
    if (workbook && !row.mark.composite.empty()) {
        r.compositeFile = dir + "/" + row.mark.composite;
        if (!std::filesystem::exists(r.compositeFile))
            throw UsageError(shard + ": the composite of " + r.file + " is not in " + dir + " (there is no " +
                             r.compositeFile + ")");
    }
    if (!page)
        return;
    if (record.contains("sizes")) {
        const QJsonObject sizes = record["sizes"].toObject();
        SizeClasses c;
        for (int k = 0; k < kSizeClasses; ++k) {
            c.viable[k] = sizes["viable"].toArray().at(k).toInt();
            c.small[k] = sizes["small"].toArray().at(k).toInt();
        }
        page->sizes = c;
    }
    const QJsonObject views = record["views"].toObject();
    for (const auto& [name, member] : kViewFiles)
        if (views.contains(name))
            page->views.*member = readBytes(dir + "/" + views[name].toString().toStdString());
}

} // namespace

int runMerge(const MergeOptions& o, std::ostream& out, std::ostream& err) {
    const OutputFiles files{o.csv, o.xlsx, o.report, o.force, o.commandLine};
    checkOutputFiles(files, o.shards, "shard files");
    std::vector<ShardRow> rows = readShards(o.shards);
    checkComplete(rows, o.shards);
    const bool report = !o.report.empty(), workbook = !o.xlsx.empty();
    if (report && rows.empty())
        throw UsageError("the shards hold no picture, so the report's settings are unknown");
    std::vector<ReportPicture> pages(report ? rows.size() : 0);
    Settings s;
    if (workbook || report) {
        s = partSettings(rows, o.shards, o.composites);
        for (std::size_t i = 0; i < rows.size(); ++i)
            readPictureDetails(rows[i], o.shards[rows[i].shard], o.composites, s, workbook, report ? &pages[i] : nullptr);
    }
    std::vector<PictureResult> results;
    results.reserve(rows.size());
    for (ShardRow& row : rows)
        results.push_back(std::move(row.result));
    // The folder the tables name when a result has none: the first one, as in the whole run.
    const std::string folder = results.empty() ? std::string() : results.front().folder;
    bool anyFailed = false;
    for (const PictureResult& r : results) {
        if (!r.error.empty()) {
            anyFailed = true;
            err << r.file << ": " << r.error << '\n';
        }
        if (o.json)
            out << jsonLine(r, folder) << '\n';
    }
    out << std::flush;
    const bool outputsWritten = writeOutputs(files, results, pages, s, folder, out, err);
    return anyFailed || !outputsWritten ? 1 : 0;
}
} // namespace uptake
