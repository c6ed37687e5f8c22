#pragma once
// The record of one load, and the files written on the way: the composite of a load and
// any output that must be replaced whole or not at all.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/figures.h"
#include "pipeline/bmp_buffer.h"
#include "pipeline/settings.h"

namespace uptake {

// The record of one load: the settings that produced the figures, and the figures as
// they stood when the load's chains had run. Later changes of the settings change the
// row's figures but not its snapshot; the workbook's picture sheet shows the snapshot.
struct Snapshot {
    Settings settings;
    Figures figures;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// folder (ending in a path delimiter) + "No" + index + ".bmp". Throws
// std::invalid_argument for a negative index.
std::string compositeFilePath(const std::string& folder, int index);

// Writes bytes to path through a temporary file in the same folder renamed into place,
// so an existing file is replaced whole or not at all. When replace is false an existing
// file is never touched. Throws std::runtime_error naming the path and the cause.
// On any failure the temporary file is removed and nothing else is changed.
void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, bool replace = true);

// The two halves of writeFileAtomically, for writers that fill a file by name (the
// workbook library). createTemporaryBeside makes an empty, uniquely named file in
// path's folder and returns its name. commitTemporaryFile gives it the ordinary mode,
// flushes it to disk and renames it to path (when replace is false an existing path is
// refused); on failure it removes the temporary file. Both throw std::runtime_error
// naming path and the cause.
std::string createTemporaryBeside(const std::string& path);
void commitTemporaryFile(const std::string& tmp, const std::string& path, bool replace);

// Files that belong together (the views of one picture), each replaced whole or not at
// all like writeFileAtomically, but flushed to the disk together: one flush of the file
// system (syncfs) for the lot and one per folder, instead of two per file. add() writes a
// file to a temporary name beside its path; commit() waits until every file is on the
// disk, renames each into place and then flushes each folder once. The flush also
// writes out whatever else waits to be written on that file system, so on a disk that
// other programs keep busy a commit may wait for their data as well.
// What a crash may cost: before commit() has returned, some paths of the group may hold
// their new files and others their old ones (or none), each file whole, and temporary
// files whose names start with "." may be left beside them; after it has returned, all
// are on the disk. A group destroyed without commit() removes its temporary files and
// changes nothing else. add() and commit() throw std::runtime_error naming the path and
// the cause, and then too leave no temporary file behind.
class AtomicFileGroup {
public:
    AtomicFileGroup() = default;
    ~AtomicFileGroup();
    AtomicFileGroup(const AtomicFileGroup&) = delete;
    AtomicFileGroup& operator=(const AtomicFileGroup&) = delete;

    // path is replaced if it exists; two paths of one group must differ.
    void add(const std::string& path, std::span<const uint8_t> bytes);
    // A folder in which new entries were made (a picture's new folder in its parent):
    // flushed as well at commit(), so that the files in it are found after a crash.
    void syncFolderOnCommit(const std::string& folder);
    void commit();

private:
    struct Pending {
        std::string tmp, path;
        int fd = -1;
    };
    void abandon(); // closes and removes every temporary file still pending
    std::vector<Pending> m_pending;
    std::vector<std::string> m_folders; // each ending in "/"
};

} // namespace uptake
