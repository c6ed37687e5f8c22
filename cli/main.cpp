// uptake-batch: the window's analysis for a picture or a whole folder, without a window.
#include <malloc.h>

#include <QCoreApplication>
#include <iostream>
#include <unistd.h>

#include "cli/batch.h"
#include "pipeline/settings_help.h"
#include "pipeline/transfer.h"

using namespace uptake;

namespace {

// Printed unchanged for -h or --help. The options are actually read by parseBatchOptions and
// parseMergeOptions, so this text has to be kept in line with them by hand.
const char* kUsage = R"(Usage:
  uptake-batch PATH... [options]
  uptake-batch PATH... --shard K/N [--composites DIR] [options]
  uptake-batch merge SHARD.jsonl... [--composites DIR] [--xlsx FILE] [--csv FILE|-]
                     [--report FILE] [--json] [--force]
  uptake-batch table BLACK FULL OPTIONS
  uptake-batch --help | --help-settings [markdown] | --version

Analyses the pictures and folders given (PATH: a picture, or a folder for every PNG
picture in it), in the order given and each folder in the order of the window's result
rows, exactly as "Do it" does in the window with "Look for nuclei" checked. A picture
given twice is analysed once. The folder column names each picture's own folder; the
workbook's Summary names the first, and how many more.
The pictures are analysed in parallel; the output keeps the order of the rows and the
figures do not depend on the number of threads.

Options:
  --settings FILE.json  settings by their names in the settings table (names not given
                        keep the window's start values, "Look for nuclei" checked;
                        --help-settings lists every name), e.g. a file holding
                          {"RedBlack": 12, "BlueFull": 80, "NucDiscrim": 300,
                           "LookForNuclei": true, "NucleiChannel": "B"}
                          uptake-batch ~/plates/day1 --settings strict.json
  --settings BOOK.xlsx[:SHEET]
                        the settings recorded on a picture sheet of an Uptake workbook
                        (without SHEET its first picture sheet), to run a result again:
                          uptake-batch ~/plates/day1 --settings "day1.xlsx:plate1_A14_site1"
  --json                one JSON object per picture on standard output, written as soon
                        as it and every picture before it are done (the default when
                        no other output is asked for), e.g.
                          uptake-batch ~/plates/day1 --json --csv day1.csv
  --csv FILE            the same columns as one table, a line per picture (FILE "-":
                        standard output, at the end), e.g.
                          uptake-batch ~/plates/day1 --csv day1.csv
  --xlsx FILE           the workbook the window's export writes for these pictures, e.g.
                          uptake-batch ~/plates/day1 --xlsx day1.xlsx
  --images DIR          PNGs of the raw channels, displays and composite per picture in
                        DIR/<picture file name>/ (e.g. DIR/a.png/red.png; the same
                        name from another folder: DIR/a.png (2)/), e.g.
                          uptake-batch ~/plates/day1/a.png --images /tmp/views
  --report FILE         one self-contained HTML page to look at: a thumbnail per picture
                        with the nuclei coloured by class, the pictures whose figures
                        stand out from their folder, the figures table, each picture's
                        nucleus sizes and, on a click, its displays at 512 x 512, e.g.
                          uptake-batch ~/plates/day1 --report day1.html
  --metadata REGEX      fields from each file name: the pattern's named groups, found
                        anywhere in the name (anchor with ^ and $), as strings after
                        the other JSON keys, CSV columns and Summary columns; a name
                        that does not match gets empty fields and a warning, e.g.
                          uptake-batch ~/plates --csv plates.csv --metadata
                            '(?<plate>[^_]+)_(?<well>[A-P][0-9]{2})_site(?<site>[0-9]+)'
  --watershed           with --images or --report, also the composite after the
                        watershed, e.g.
                          uptake-batch ~/plates/day1 --images /tmp/views --watershed
  --force               let --csv, --xlsx and --report replace existing files (never
                        an input picture); without it an existing file stops the run
                        before any picture is analysed, e.g.
                          uptake-batch ~/plates/day1 --xlsx day1.xlsx --force
  -j, --jobs N          analyse N pictures at a time, 1 to 256 (default: the number of
                        hardware threads), e.g.
                          uptake-batch ~/plates/day1 --jobs 2 --xlsx day1.xlsx
  --max-memory SIZE     the memory the pictures being analysed may take at once, e.g.
                        500M or 2G (default: a quarter of the machine's memory); a
                        picture waits until it fits, one larger than SIZE fails, e.g.
                          uptake-batch ~/plates/day1 --jobs 8 --max-memory 2G
  --shard K/N           only part K of N of the listing (K from 1 to N): the pictures
                        floor((K-1)M/N) to floor(KM/N)-1 of the M pictures listed, so
                        that N machines share a run; each JSON line gets a "shard"
                        object, which merge reads (a part may hold no picture), e.g.
                          uptake-batch ~/plates --shard 2/8 > part2.jsonl
  --composites DIR      with --shard, keep in DIR (made when missing; the parts of a run
                        may share it) what merge needs for the workbook and the report:
                        the composites, the report's views and the settings, e.g.
                          uptake-batch ~/plates --shard 2/8 --composites /scratch/c
  -h, --help            this text
  --help-settings       every setting's name, its label in the window, range and start
                        value (--help-settings markdown: as the README's table)
  --version             the program's name and version
Options that take a value also accept the form --option=VALUE.

While standard error is a terminal it shows "picture n of N" and the time left.
A picture that cannot be analysed is reported with its file name (on standard error,
and with "error" in the JSON and CSV output) and the others are still analysed. The
README documents every JSON and CSV column.

The merge command writes from the shards' JSON lines (in any order) the outputs one
run over the whole listing writes: JSON lines (--json, the default), --csv and, with
--composites DIR, --xlsx and --report. Shards of another N, other settings or other
inputs, a shard given twice and a missing part are refused before anything is written:
  uptake-batch merge part*.jsonl --composites /scratch/c --xlsx all.xlsx --csv all.csv

The table command prints the 257-entry transfer table of a curve as one JSON array;
OPTIONS is "-" or letters of e (Exp.), s (Sq.), t (Thr.), i (Inv.):
  uptake-batch table 10 255 ti

Exit codes: 0 all went well; 1 a picture failed, an output could not be written, or
the table's curve is flat; 2 wrong options or settings, or shards that do not make
one whole run.
)";

// Expects exactly the program, "table", BLACK, FULL and OPTIONS, which is five arguments. Any bad
// argument becomes a UsageError, so main exits with 2 and adds the help hint.
int runTable(int argc, char** argv) {
    if (argc != 5)
        throw UsageError("table needs BLACK FULL OPTIONS, e.g. uptake-batch table 10 255 ti");
    // parseInt throws UsageError itself, so these calls need no wrapping.
    const int black = parseInt(argv[2], "BLACK");
    const int full = parseInt(argv[3], "FULL");
    CurveSettings c;
    try {
        // parseCurveOptions reports bad letters or values as invalid_argument. Rethrowing them as
        // UsageError turns them into exit code 2.
        c = parseCurveOptions(black, full, argv[4]);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
    try {
        // tableJson is evaluated before anything is inserted into cout, so a failure prints
        // nothing to standard output. An invalid_argument here counts as a usage error, and any
        // other exception is printed to standard error and gives exit 1, the code the usage text
        // gives for a flat curve.
        std::cout << tableJson(transferTable(c)) << '\n';
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}

} // namespace

// The first argument chooses the command. Help, version, table and merge are recognised only in
// that position; anything else is parsed as a batch run. Exit codes: 2 for a UsageError, 1 for any
// other std::exception, otherwise what runBatch or runMerge returns.
int main(int argc, char** argv) {
    // Image plugins are found through the application object, which must exist before
    // the workers start decoding; no display is needed.
    QCoreApplication app(argc, argv);
    // Qt and its image decoders do not write to standard error on their own: what they say
    // while a picture is analysed goes with that picture's error (see installMessageRouting).
    installMessageRouting();
    // Freed picture buffers stay in the process for the next picture (see app/main.cpp).
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    // Blocks of 16 MiB and more are mapped directly, while smaller ones come from the heap. The
    // heap keeps up to 64 MiB of free memory at its top before giving any back to the system.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    try {
        // Each check compares only argv[1], so "uptake-batch DIR --help" reaches parseBatchOptions
        // rather than this branch.
        if (argc >= 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
            std::cout << kUsage;
            return 0;
        }
        if (argc >= 2 && std::string(argv[1]) == "--help-settings") {
            // With two arguments the plain text is printed; with three, the third must be
            // "markdown".
            if (argc > 3 || (argc == 3 && std::string(argv[2]) != "markdown"))
                throw UsageError("--help-settings takes nothing or \"markdown\"");
            std::cout << (argc == 3 ? settingsMarkdown() : settingsHelpText());
            return 0;
        }
        if (argc >= 2 && std::string(argv[1]) == "--version") {
            // UPTAKE_VERSION must expand to a string literal, because it is joined to the adjacent
            // literals at compile time.
            std::cout << "Uptake " UPTAKE_VERSION "\n";
            return 0;
        }
        // Because subcommands are matched by the first argument alone, a folder named "table" or
        // "merge" given first would be taken as a subcommand; given as ./merge it is analysed as a
        // path.
        if (argc >= 2 && std::string(argv[1]) == "table")
            return runTable(argc, argv);
        if (argc >= 2 && std::string(argv[1]) == "merge")
            return runMerge(parseMergeOptions(argc, argv), std::cout, std::cerr);
        BatchOptions o = parseBatchOptions(argc, argv);
        // Progress is decided here rather than by an option: redirecting standard error to a file
        // turns it off.
        o.progress = isatty(STDERR_FILENO) != 0;
        return runBatch(o, std::cout, std::cerr);
    } catch (const UsageError& e) {
        std::cerr << "uptake-batch: " << e.what() << "\n(see uptake-batch --help)\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "uptake-batch: " << e.what() << '\n';
        return 1;
    }
}
