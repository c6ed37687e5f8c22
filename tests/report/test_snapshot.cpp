#include <gtest/gtest.h>

#include <sys/stat.h>

#include "report/snapshot.h"
#include "report_test_util.h"

using namespace uptake;
using namespace uptake::testing;

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

} // namespace

TEST(Snapshot, CompositeFilePath) {
    EXPECT_EQ(compositeFilePath("/data/plate 1/", 2), "/data/plate 1/No2.bmp");
    EXPECT_EQ(compositeFilePath("/data/", 0), "/data/No0.bmp");
    EXPECT_EQ(compositeFilePath("/data/", 120), "/data/No120.bmp");
    EXPECT_THROW(compositeFilePath("/data/", -1), std::invalid_argument);
}

TEST(AtomicFile, WritesAndReplaces) {
    ScratchFolder dir;
    const std::string path = dir.folder() + "No2.bmp";
    writeFileAtomically(path, bytesOf("first"));
    EXPECT_EQ(readFile(path), "first");
    // Loading the same index twice leaves one file, that of the second load.
    writeFileAtomically(path, bytesOf("second load"));
    EXPECT_EQ(readFile(path), "second load");
    writeFileAtomically(dir.folder() + "empty", {});
    EXPECT_EQ(readFile(dir.folder() + "empty"), "");
    EXPECT_EQ(listFolder(dir.folder()), (std::vector<std::string>{"No2.bmp", "empty"}));

    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "an ordinary file's mode, not the temporary 0600";
}

TEST(AtomicFile, NeverReplacesWhenAskedNotTo) {
    ScratchFolder dir;
    const std::string path = dir.folder() + "keep.xlsx";
    writeFile(path, "precious");
    try {
        writeFileAtomically(path, bytesOf("new"), false);
        FAIL() << "an existing file was replaced";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("File exists"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(path), "precious");
    EXPECT_EQ(listFolder(dir.folder()), std::vector<std::string>{"keep.xlsx"}) << "no temporary file left";

    writeFileAtomically(dir.folder() + "fresh", bytesOf("new"), false);
    EXPECT_EQ(readFile(dir.folder() + "fresh"), "new");
}

TEST(AtomicFile, MissingFolderNamesPathAndCause) {
    const std::string path = "/tmp/uptake-no-such-folder-4711/No0.bmp";
    try {
        writeFileAtomically(path, bytesOf("x"));
        FAIL() << "wrote into a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
}

TEST(AtomicFile, ReadOnlyFolderLosesNothing) {
    ScratchFolder dir;
    const std::string path = dir.folder() + "No0.bmp";
    writeFile(path, "earlier load");
    ASSERT_EQ(::chmod(dir.folder().c_str(), 0555), 0);
    const std::string message = runUnprivileged([&] {
        try {
            writeFileAtomically(path, {1, 2, 3});
            return std::string("no exception");
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
    });
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
    EXPECT_EQ(readFile(path), "earlier load");
    EXPECT_EQ(listFolder(dir.folder()), std::vector<std::string>{"No0.bmp"});
}

TEST(AtomicFile, CommitRefusesAnExistingTargetAndRemovesTheTemporaryFile) {
    ScratchFolder dir;
    const std::string path = dir.folder() + "book.xlsx";
    const std::string tmp = createTemporaryBeside(path);
    EXPECT_EQ(tmp.rfind(dir.folder() + ".book.xlsx.tmp-", 0), 0u) << tmp;
    writeFile(tmp, "new");
    writeFile(path, "old"); // appears while the new file is being written
    EXPECT_THROW(commitTemporaryFile(tmp, path, false), std::runtime_error);
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(listFolder(dir.folder()), std::vector<std::string>{"book.xlsx"});
}
