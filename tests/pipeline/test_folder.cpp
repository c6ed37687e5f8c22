// Which files of a folder get a result row, and in which order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pipeline/folder.h"

using namespace uptake;
namespace fs = std::filesystem;

TEST(Folder, SortsByCodeUnitsLikeTheRows) {
    std::vector<std::string> names = {"img2.png", "a.png.png", "a.png", "B.png", "img10.png", "\xC3\xA9.png",
                                      "Z.png", "\xF0\x9F\x98\x80.png", "\xEF\xBD\x81.png"};
    sortNames(names);
    // U+1F600 is a surrogate pair (0xD83D ...) and so sorts before U+FF41.
    const std::vector<std::string> expected = {"B.png",    "Z.png",         "a.png",
                                               "a.png.png", "img10.png",    "img2.png",
                                               "\xC3\xA9.png", "\xF0\x9F\x98\x80.png", "\xEF\xBD\x81.png"};
    EXPECT_EQ(names, expected);
}

TEST(Folder, ListsPngFilesOfAnyCaseAndSkipsFolders) {
    const fs::path dir = fs::temp_directory_path() / "uptake-folder-test";
    fs::remove_all(dir);
    fs::create_directories(dir / "old.png");
    for (const char* n : {"b.png", ".hidden.png", "C.PNG", "d.Png", "notes.txt", "e.png.bak", "with space.png"})
        std::ofstream(dir / n) << "x";
    const std::vector<std::string> expected = {".hidden.png", "C.PNG", "b.png", "d.Png", "with space.png"};
    EXPECT_EQ(listPictures(dir.string() + "/"), expected);
    fs::remove_all(dir);
    EXPECT_THROW(listPictures(dir.string() + "/"), std::runtime_error);
}
