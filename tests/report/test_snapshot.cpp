#include <gtest/gtest.h>

#include <sys/stat.h>

#include "report/snapshot.h"
#include "report_test_util.h"

using namespace uptake;
using namespace uptake::testing;

namespace {

RowFigures distinctFigures() {
    RowFigures f;
    f.nuctxt = "n1";
    f.alivenuctxt = "n2";
    f.celgrntxt = "n3";
    f.neurgrntxt = "n4";
    f.celredtxt = "n5";
    f.neurredtxt = "n6";
    f.neurareatxt = "n7";
    f.neurredPNtxt = "n8";
    f.celredinttxt = "n9";
    f.neurredinttxt = "n10";
    return f;
}

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

} // namespace

TEST(Snapshot, StartSettingsOfTheWindow) {
    const Settings s;
    const RowFigures f = distinctFigures();
    const reslts r = takeSnapshot(s, f);
    EXPECT_EQ(r.RedBlack, "10");
    EXPECT_EQ(r.RedFull, "255");
    EXPECT_EQ(r.GreenBlack, "4");
    EXPECT_EQ(r.GreenFull, "255");
    EXPECT_EQ(r.BlueBlack, "20");
    EXPECT_EQ(r.BlueFull, "73");
    EXPECT_EQ(r.RedExp, "not set");
    EXPECT_EQ(r.RedSq, "not set");
    EXPECT_EQ(r.RedThr, "set");
    EXPECT_EQ(r.RedInv, "set");
    EXPECT_EQ(r.GreenExp, "set");
    EXPECT_EQ(r.GreenSq, "not set");
    EXPECT_EQ(r.GreenThr, "set");
    EXPECT_EQ(r.GreenInv, "set");
    EXPECT_EQ(r.BlueExp, "set");
    EXPECT_EQ(r.BlueSq, "not set");
    EXPECT_EQ(r.BlueThr, "not set");
    EXPECT_EQ(r.BlueInv, "not set");
    EXPECT_EQ(r.NucMin, "90");
    EXPECT_EQ(r.NucMax, "8192");
    EXPECT_EQ(r.NucExtra, "5");
    // Display order: the neurite area per cell (record figure 7) is entry 4, the red
    // pixels in the shown picture (record figure 5) entry 5.
    const std::array<std::string, 10> want = {"n1", "n2", "n3", "n4", "n7", "n5", "n6", "n8", "n9", "n10"};
    EXPECT_EQ(r.Waarden, want);
    EXPECT_EQ(s, Settings{});
    EXPECT_EQ(f, distinctFigures());
}

TEST(Snapshot, EveryFieldFollowsItsOwnControl) {
    // Each setting gets a value no other setting has, so a crossed field shows.
    Settings s;
    s.red = {0, 1, true, true, false, false};
    s.green = {254, 2, false, true, false, false};
    s.blue = {3, 200, false, false, true, true};
    s.nucMin = 0;
    s.nucDiscrim = 7; // not recorded
    s.nucMax = 2;
    s.nucExtra = 20;
    const reslts r = takeSnapshot(s, RowFigures{});
    reslts want;
    want.RedBlack = "0", want.RedFull = "1", want.GreenBlack = "254", want.GreenFull = "2";
    want.BlueBlack = "3", want.BlueFull = "200";
    want.RedExp = "set", want.RedSq = "set", want.RedThr = "not set", want.RedInv = "not set";
    want.GreenExp = "not set", want.GreenSq = "set", want.GreenThr = "not set", want.GreenInv = "not set";
    want.BlueExp = "not set", want.BlueSq = "not set", want.BlueThr = "set", want.BlueInv = "set";
    want.NucMin = "0", want.NucMax = "2", want.NucExtra = "20";
    // A row whose figures were never computed gives ten empty entries.
    EXPECT_EQ(r, want);
}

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
