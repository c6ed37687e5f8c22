#include "report/snapshot.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

namespace uptake {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(err));
}

// The folder part of path, with its trailing delimiter ("" for a bare file name).
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A new, uniquely named file beside path, open for writing; its name goes to tmp.
int openTemporaryBeside(const std::string& path, std::string& tmp) {
    // The temporary file lives beside the target so the final rename stays within one
    // file system and is atomic; its name starts with "." and ends in neither ".png" nor
    // ".bmp", so a folder listing never takes it for a picture or a composite. It is made
    // with mode 0666 so that the process's umask gives it the mode of any new file.
    const auto slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = folderOf(path) + "." + base + ".tmp-";
        for (int k = 0; k < 8; ++k)
            tmp += kLetters[random() % (sizeof kLetters - 1)];
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            fail("cannot create a temporary file for", path, errno);
    }
    fail("cannot create a temporary file for", path, EEXIST);
}

// All of bytes to fd; 0 or the errno of the failure.
int writeAll(int fd, std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno != EINTR)
                return errno;
            continue;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Renames the flushed temporary file tmp to path; on failure removes tmp and throws.
void moveIntoPlace(const std::string& tmp, const std::string& path, bool replace) {
    auto abandon = [&](const std::string& what, int err) {
        ::unlink(tmp.c_str());
        fail(what, path, err);
    };
    if (replace) {
        if (::rename(tmp.c_str(), path.c_str()) != 0)
            abandon("cannot move into place", errno);
    } else if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        // RENAME_NOREPLACE refuses an existing target atomically. File systems that do not
        // know it answer EINVAL; there a hard link, which refuses an existing name just the
        // same, followed by removing the temporary name does the job.
        int err = errno;
        if (err == EINVAL || err == ENOSYS)
            err = ::link(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
        if (err != 0)
            abandon(err == EEXIST ? "will not replace the existing file" : "cannot move into place", err);
        ::unlink(tmp.c_str());
    }
}

// Makes the entries of folder ("" for the working folder) durable. A file system that
// cannot flush a folder leaves nothing more to do, so a failure here is not an error.
void syncFolder(const std::string& folder) {
    const int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

} // namespace

std::string compositeFilePath(const std::string& folder, int index) {
    if (index < 0)
        throw std::invalid_argument("composite file index must not be negative, got " + std::to_string(index));
    return folder + "No" + std::to_string(index) + ".bmp";
}

std::string createTemporaryBeside(const std::string& path) {
    std::string tmp;
    ::close(openTemporaryBeside(path, tmp));
    return tmp;
}

void commitTemporaryFile(const std::string& tmp, const std::string& path, bool replace) {
    const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    const int err = fd < 0 ? errno : ::fsync(fd) != 0 ? errno : 0;
    if (fd >= 0)
        ::close(fd);
    if (err != 0) {
        ::unlink(tmp.c_str());
        fail(fd < 0 ? "cannot reopen the temporary file of" : "cannot flush", path, err);
    }
    moveIntoPlace(tmp, path, replace);
    syncFolder(folderOf(path)); // the new directory entry itself
}

void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, bool replace) {
    std::string tmp;
    const int fd = openTemporaryBeside(path, tmp);
    int err = writeAll(fd, bytes);
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        fail("cannot write", path, err);
    }
    commitTemporaryFile(tmp, path, replace);
}

AtomicFileGroup::~AtomicFileGroup() { abandon(); }

void AtomicFileGroup::abandon() {
    for (const Pending& f : m_pending) {
        if (f.fd >= 0)
            ::close(f.fd);
        ::unlink(f.tmp.c_str());
    }
    m_pending.clear();
}

void AtomicFileGroup::add(const std::string& path, std::span<const uint8_t> bytes) {
    m_pending.reserve(m_pending.size() + 1); // so that the open file is never lost track of
    Pending f{{}, path, -1};
    try {
        f.fd = openTemporaryBeside(path, f.tmp);
    } catch (...) {
        abandon();
        throw;
    }
    m_pending.push_back(std::move(f));
    if (const int err = writeAll(m_pending.back().fd, bytes); err != 0) {
        abandon();
        fail("cannot write", path, err);
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // Starts the file on its way to the disk without waiting, so that it travels while the
    // next files are made; commit() still waits until all are there. Only a hint: a
    // failure shows at commit().
    ::sync_file_range(m_pending.back().fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void AtomicFileGroup::syncFolderOnCommit(const std::string& folder) {
    m_folders.push_back(folder.empty() || folder.back() == '/' ? folder : folder + "/");
}

void AtomicFileGroup::commit() {
    // Every file on the disk before any is renamed: a path never names a file whose data
    // could still be lost. One flush of the file system serves the whole group where a
    // flush per file would wait for the disk once per file: syncfs writes back all that
    // waits to be written on the file system, this group among it, and reports any write
    // error on it since the group's first file was opened (Linux 5.8 and later), which
    // may also be another program's; the group then fails rather than claim too much.
    if (!m_pending.empty()) {
        int err = ::syncfs(m_pending.front().fd) != 0 ? errno : 0;
        for (Pending& f : m_pending) {
            if (::close(f.fd) != 0 && err == 0)
                err = errno;
            f.fd = -1;
        }
        if (err != 0) {
            const std::string path = m_pending.front().path;
            abandon();
            fail("cannot flush", path, err);
        }
    }
    std::size_t moved = 0;
    try {
        for (; moved < m_pending.size(); ++moved)
            moveIntoPlace(m_pending[moved].tmp, m_pending[moved].path, true);
    } catch (...) {
        // The failed file's temporary name is gone already; the rest are removed.
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(moved + 1));
        abandon();
        throw;
    }
    for (const Pending& f : m_pending)
        if (std::find(m_folders.begin(), m_folders.end(), folderOf(f.path)) == m_folders.end())
            m_folders.push_back(folderOf(f.path));
    m_pending.clear();
    for (const std::string& folder : m_folders)
        syncFolder(folder);
    m_folders.clear();
}

} // namespace uptake
