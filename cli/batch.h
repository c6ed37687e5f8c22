#pragma once
// The batch run: the window's analysis ("Do it" with "Look for nuclei" checked) for every
// picture of a folder, on several threads, with the results in the order of the folder's
// result rows.
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>


namespace uptake {

// A command line the batch command cannot run; main reports it with exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// text as a whole decimal number; throws UsageError naming what otherwise.
int parseInt(const std::string& text, const std::string& what);

// text as a size in bytes: a whole number with an optional unit K, M, G or T (powers of
// 1024, any case, a trailing "B" allowed: 500M, 2G, 1536MB). Throws UsageError naming
// what for anything else, for 0 and for sizes beyond 64 bits.
uint64_t parseSize(const std::string& text, const std::string& what);

// The images a worker keeps besides the decoded picture, whatever the picture's size.
inline constexpr uint64_t kWorkingImagesBytes = 12ull << 20;

// The memory the analysis of the picture at path takes, from its header alone: its pixels
// decoded (8 bytes a pixel for 16-bit pictures, 4 otherwise) and the working images. A
// file whose header cannot be read counts as the working images alone.
uint64_t decodedSizeEstimate(const std::string& path);

// A quarter of the machine's memory (no limit when that is unknown).
uint64_t defaultMemoryBudget();

// Each thread holds a whole picture's images (about 12 MB); more threads than this only
// cost memory.
inline constexpr unsigned kMaxJobs = 256;

struct BatchOptions {
    std::vector<std::string> inputs; // pictures and folders, in the order given
    std::string metadata;     // a pattern whose named groups take fields from file names
    std::string settingsFile; // JSON settings, or empty for the window's start values
    std::string csv, xlsx, images;
    std::string report;       // the quality-control page
    bool json = false;        // JSON Lines on the output stream
    bool watershed = false;   // with images or report: also the composite after the watershed
    bool force = false;       // outputs may replace existing files (never an input picture)
    unsigned jobs = 1;        // threads that analyse pictures, 1..kMaxJobs
    bool progress = false;    // "picture n of N" and the time left on the error stream
    std::string commandLine;  // as given, quoted for a shell: how a workbook was made
    uint64_t maxMemory = 0;   // what the workers may hold in decoded pictures; 0: the default
    // --shard K/N: only part K of N of the listing (shardParts 0: the whole listing).
    int shardPart = 0, shardParts = 0;
    std::string composites;   // with a shard: the folder that keeps what a merge needs
};

// The rows of part k (1-based) of n of a listing of m rows: [first, end).
struct RowRange {
    int64_t first = 0, end = 0;
};
RowRange shardRows(int k, int n, int64_t m);

// "K/N" of --shard: 1 <= K <= N, each a whole number; throws UsageError otherwise.
std::pair<int, int> parseShard(const std::string& text);

// The named groups of a --metadata pattern, in the pattern's order; throws UsageError for
// a pattern that is not valid, names no group, or names a group like one of the columns.
std::vector<std::string> fieldNames(const std::string& pattern);

// Reads the options of `uptake-batch PATH... [options]` from argv[1..argc-1].
// jobs defaults to the number of hardware threads (1 when that is unknown, at most
// kMaxJobs); without --csv, --xlsx or --images the output is --json. Throws UsageError
// naming the first unknown option, missing or malformed value (a --metadata pattern that
// is not valid, names no group or names a group like a column), or a combination that
// cannot run.
BatchOptions parseBatchOptions(int argc, char** argv);

// Analyses the pictures and every PNG picture of the folders, in the order given and each
// folder as the window lists it, each on its own Workbench, on min(jobs, pictures) threads;
// a picture given twice (the same file by its canonical path) is analysed once, with a
// warning on err. File names are kept as the bytes the file system gives. JSON
// lines go to out in listing order, each as soon as it and all before it are done; the
// figures do not depend on jobs. A picture that fails gives its file name and error
// (a JSON line with "error", and a line on err) and the others are still analysed.
// CSV and workbook are written at the end. Returns 0, or 1 when any picture failed.
// Throws UsageError for an unreadable or invalid settings file or a missing input, and
// std::runtime_error when the folder cannot be listed or an output cannot be written.
// With metadata each result gets the pattern's named groups as fields (empty, and a
// warning on err, for a name that does not match).
// A QCoreApplication must exist before the call (the image decoders are its plugins).
int runBatch(const BatchOptions& o, std::ostream& out, std::ostream& err);

// Routes Qt's messages (the image decoders' warnings among them) away from standard error:
// a message on a thread that is analysing a picture is kept with that picture and becomes
// part of its error if it fails (and is dropped if it does not); other messages go to
// standard error prefixed "uptake-batch: ". For main, before runBatch.
void installMessageRouting();

struct MergeOptions {
    std::vector<std::string> shards; // files of JSON lines of uptake-batch --shard
    std::string composites;          // the folder the shards kept their pictures' details in
    std::string csv, xlsx, report;
    bool json = false;
    bool force = false;
    std::string commandLine;
};

// Reads the options of `uptake-batch merge SHARD.jsonl... [options]` from argv[2..].
// Without --csv, --xlsx or --report the output is --json. Throws UsageError naming the
// first unknown option or missing value, and for --xlsx or --report without --composites.
MergeOptions parseMergeOptions(int argc, char** argv);

// Writes what a single run over the shards' whole listing would have written: the JSON
// lines (without their shard marks), the CSV, the workbook and the report, from the
// shards' lines and, for workbook and report, the details kept in the composites folder.
// Every shard is read and checked before anything is written: a line that is not one
// uptake-batch --shard wrote, lines of another listing, other settings or another number
// of parts, a picture given twice, and a part missing or cut short are refused with a
// UsageError naming the file (or the part). Returns 0, or 1 when a picture had failed
// or an output could not be written (std::runtime_error when an output would replace a
// file without force).
int runMerge(const MergeOptions& o, std::ostream& out, std::ostream& err);

} // namespace uptake
