#include "report/snapshot.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

std::string compositeFilePath(const std::string& folder, int index) {
    if (index < 0)
        throw std::invalid_argument("composite file index must not be negative, got " + std::to_string(index));
    return folder + "No" + std::to_string(index) + ".bmp";
}

std::string createTemporaryBeside(const std::string& path) {
    // The temporary file lives beside the target so the final rename stays within one
    // file system and is atomic; its name starts with "." and ends in neither ".png" nor
    // ".bmp", so a folder listing never takes it for a picture or a composite. It is made
    // with mode 0666 so that the process's umask gives it the mode of any new file.
    const auto slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tmp = folderOf(path) + "." + base + ".tmp-";
        for (int k = 0; k < 8; ++k)
            tmp += kLetters[random() % (sizeof kLetters - 1)];
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return tmp;
        }
        if (errno != EEXIST)
            fail("cannot create a temporary file for", path, errno);
    }
    fail("cannot create a temporary file for", path, EEXIST);
}

void commitTemporaryFile(const std::string& tmp, const std::string& path, bool replace) {
    auto abandon = [&](const std::string& what, int err) {
        ::unlink(tmp.c_str());
        fail(what, path, err);
    };
    const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        abandon("cannot reopen the temporary file of", errno);
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        abandon("cannot flush", err);
    }
    ::close(fd);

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
    // Make the new directory entry itself durable.
    const std::string dir = folderOf(path);
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, bool replace) {
    const std::string tmp = createTemporaryBeside(path);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    const uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (err == 0 && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno != EINTR)
                err = errno;
            continue;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (fd >= 0 && ::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        fail("cannot write", path, err);
    }
    commitTemporaryFile(tmp, path, replace);
}

} // namespace uptake
