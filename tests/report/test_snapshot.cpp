/*
 * Tests the snapshot module's file helpers: compositeFilePath builds a composite's "No<index>.bmp"
 * path, writeFileAtomically writes a whole file under a target path, and AtomicFileGroup stages
 * several files that are meant to appear only on commit. Each test works in a ScratchFolder and
 * then checks both the target's bytes and the folder's full listing, so a stray temporary file or
 * a lost earlier file fails the listing check. Error cases expect a std::runtime_error whose
 * message holds both the path and the system's error text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "report/snapshot.h"
#include "report_test_util.h"

using namespace uptake;
using namespace uptake::testing;

namespace {

// Copies the characters as bytes with no terminator; "" gives an empty vector, which the tests use
// to write zero-length files.
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

} // namespace

TEST(Snapshot, CompositeFilePath) {
    // With a folder ending in "/", the result is folder + "No" + index + ".bmp", with no zero
    // padding (120 gives No120.bmp); a negative index throws.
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
    // An empty byte vector still creates a file, of length 0.
    writeFileAtomically(dir.folder() + "empty", {});
    EXPECT_EQ(readFile(dir.folder() + "empty"), "");
    EXPECT_EQ(listFolder(dir.folder()), (std::vector<std::string>{"No2.bmp", "empty"}));

    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask can only be read by setting it, so it is set to 0 and restored at once; with a mask
    // of 022 the expected mode is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "an ordinary file's mode, not the temporary 0600";
}

TEST(AtomicFile, NeverReplacesWhenAskedNotTo) {
    ScratchFolder dir;
    const std::string path = dir.folder() + "keep.xlsx";
    writeFile(path, "precious");
    try {
        // The third argument false forbids replacing, so an existing target must raise an error
        // that names the path and the EEXIST text.
        writeFileAtomically(path, bytesOf("new"), false);
        FAIL() << "an existing file was replaced";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("File exists"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(path), "precious");
    EXPECT_EQ(listFolder(dir.folder()), std::vector<std::string>{"keep.xlsx"}) << "no temporary file left";

    // With replacing forbidden, a path that does not exist yet is still written normally.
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
    // Mode 0555 takes write permission off the folder, so creating any file there fails; the
    // earlier file must keep its bytes and nothing new may appear.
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
    // rfind with position 0 tests for a prefix: the temporary name starts with "." + the target's
    // name + ".tmp-", in the target's own folder.
    EXPECT_EQ(tmp.rfind(dir.folder() + ".book.xlsx.tmp-", 0), 0u) << tmp;
    writeFile(tmp, "new");
    writeFile(path, "old"); // appears while the new file is being written
    // The target now exists, so a commit with replacing forbidden must throw and also delete the
    // temporary file, leaving only book.xlsx.
    EXPECT_THROW(commitTemporaryFile(tmp, path, false), std::runtime_error);
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(listFolder(dir.folder()), std::vector<std::string>{"book.xlsx"});
}

namespace {

// A group's steps in a folder that holds "a.png" (an earlier file) and "sub/" (a folder
// of its own), and what the folder holds afterwards.
struct GroupCase {
    const char* name;
    // Receives the group and the scratch folder path, which ends in "/", and performs the case's
    // adds and commit.
    std::function<void(AtomicFileGroup&, const std::string& folder)> steps;
    std::map<std::string, std::string> after; // every entry below the folder -> its bytes ("/" for a folder)
    const char* error;                        // nullptr: no exception; else a part of its message
};

// googletest calls this to print a parameter in failure messages, so only the case's name is shown
// rather than its raw bytes.
void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

void add(AtomicFileGroup& g, const std::string& path, const std::string& text) {
    // The span views the string's bytes in place; an empty text gives an empty span.
    g.add(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Every entry below folder, temporary files included.
std::map<std::string, std::string> entriesUnder(const std::string& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        // Keys are relative to the folder, e.g. "sub/b.png", matching the keys of
        // GroupCase::after.
        const std::string name = std::filesystem::relative(e.path(), folder).string();
        entries[name] = e.is_directory() ? "/" : readFile(e.path().string());
    }
    return entries;
}

class AtomicGroup : public ::testing::TestWithParam<GroupCase> {};

TEST_P(AtomicGroup, EachPathWholeAndNoTemporaryFileLeft) {
    const GroupCase& c = GetParam();
    ScratchFolder dir;
    // Every case starts from a.png holding "earlier" and an empty folder sub, and its after map
    // lists both wherever they survive.
    writeFile(dir.folder() + "a.png", "earlier");
    std::filesystem::create_directory(dir.folder() + "sub");
    std::string error;
    try {
        // The group is destroyed when the try block ends, before entriesUnder runs, so each after
        // map describes the folder after that destruction, with or without a commit.
        AtomicFileGroup g;
        c.steps(g, dir.folder());
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    // A null error means the case must finish with no exception, so the caught text must stay
    // empty.
    if (c.error)
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    else
        EXPECT_EQ(error, "");
    EXPECT_EQ(entriesUnder(dir.folder()), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicGroup,
    ::testing::Values(
        GroupCase{"CommitReplacesAndAdds",
                  [](AtomicFileGroup& g, const std::string& d) {
                      add(g, d + "a.png", "new a");
                      add(g, d + "sub/b.png", "b");
                      add(g, d + "empty.png", "");
                      g.syncFolderOnCommit(d);
                      g.commit();
                  },
                  {{"a.png", "new a"}, {"empty.png", ""}, {"sub", "/"}, {"sub/b.png", "b"}},
                  nullptr},
        GroupCase{"WithoutCommitNothingChanges",
                  [](AtomicFileGroup& g, const std::string& d) {
                      add(g, d + "a.png", "new a");
                      add(g, d + "b.png", "b");
                  },
                  {{"a.png", "earlier"}, {"sub", "/"}},
                  nullptr},
        GroupCase{"FailedWriteRemovesTheGroupsFiles",
                  [](AtomicFileGroup& g, const std::string& d) {
                      add(g, d + "a.png", "new a");
                      // The folder "missing" does not exist, so writing this file fails; a.png
                      // must still hold "earlier" and no staged file may remain.
                      add(g, d + "missing/b.png", "b");
                      g.commit();
                  },
                  {{"a.png", "earlier"}, {"sub", "/"}},
                  "missing/b.png: No such file or directory"},
        // A folder in the way of the second file: the first is in place, the third never
        // arrives, and neither leaves a temporary file.
        GroupCase{"FailedRenameKeepsWhatWasInPlace",
                  [](AtomicFileGroup& g, const std::string& d) {
                      add(g, d + "a.png", "new a");
                      // "sub" is an existing folder, so this file cannot replace it; a.png has
                      // already been moved and c.png never is.
                      add(g, d + "sub", "not a folder");
                      add(g, d + "c.png", "c");
                      g.commit();
                  },
                  {{"a.png", "new a"}, {"sub", "/"}},
                  "cannot move into place"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
