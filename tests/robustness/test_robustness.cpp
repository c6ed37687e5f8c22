// Hostile and odd picture files: the fuzzer's regression inputs (tests/fixtures/fuzz) and
// its seeds (fuzz/corpus) must each be refused with a PictureError that names the file,
// or decode into a 512 x 512 working picture that the whole analysis, the watershed and
// the snapshot take without fault.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fuzz/picture_pipeline.h"
#include "pipeline/picture.h"

namespace fs = std::filesystem;
using namespace uptake;

namespace {

std::vector<uint8_t> readFile(const fs::path& path) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(fs::file_size(path)));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::vector<fs::path> corpusFiles() {
    std::vector<fs::path> files;
    for (const char* dir : {"/tests/fixtures/fuzz", "/fuzz/corpus"})
        for (const auto& entry : fs::directory_iterator(fs::path(UPTAKE_SOURCE_DIR + std::string(dir))))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// What the hand-made inputs must give; files the fuzzer adds later only get the general
// checks.
const std::map<std::string, bool> kDecodes = {
    {"empty.png", false},
    {"only_signature.png", false},
    {"truncated.png", false},
    {"claims_8192x8193.png", false},       // one row over the accepted size
    {"claims_100000x100000.png", false},
    {"bmp_claims_huge.bmp", false},
    {"short_idat.png", false},             // 600 x 1 header, one pixel of data
    {"one_pixel.png", true},
    {"rgb16.png", true},
    {"palette_trns.png", true},
};

class Corpus : public ::testing::TestWithParam<fs::path> {};

TEST_P(Corpus, RefusedByNameOrAnalysedWhole) {
    const fs::path file = GetParam();
    const std::string path = file.string();
    const std::vector<uint8_t> bytes = readFile(file);
    const std::vector<uint8_t> before = bytes;

    bool fromFileDecodes = false;
    BmpBuffer fromFile;
    try {
        fromFile = loadPicture(path);
        fromFileDecodes = true;
    } catch (const PictureError& e) {
        const std::string prefix = "Cannot load the picture " + path + ": ";
        const std::string message = e.what();
        ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
        EXPECT_GT(message.size(), prefix.size()) << "no reason given: " << message;
    }
    if (fromFileDecodes) {
        EXPECT_EQ(fromFile.width(), kWorkingSize);
        EXPECT_EQ(fromFile.height(), kWorkingSize);
        EXPECT_EQ(fromFile.length(), kWorkingLength);
    }

    // The fuzz target's own function: it throws on any fault it can see itself.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    fuzz::PipelineRun run;
    ASSERT_NO_THROW(run = fuzz::runWholePipeline(bytes, path, folder.path().toStdString()));
    EXPECT_EQ(bytes, before);
    EXPECT_EQ(run.decoded, fromFileDecodes) << "file and memory decoding disagree";
    if (run.decoded && fromFileDecodes) {
        EXPECT_EQ(loadPictureFromBytes(bytes, path), fromFile);
    }
    if (!run.decoded) {
        EXPECT_NE(run.refusal.find(path), std::string::npos) << run.refusal;
    }
    EXPECT_TRUE(fs::is_empty(folder.path().toStdString())) << "the composite file was left behind";

    const auto expected = kDecodes.find(file.filename().string());
    if (expected != kDecodes.end()) {
        EXPECT_EQ(run.decoded, expected->second) << (run.decoded ? "accepted" : run.refusal);
    }
}

std::string fileName(const ::testing::TestParamInfo<fs::path>& info) {
    std::string name = info.param.parent_path().filename().string() + "_" + info.param.filename().string();
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(corpusFiles()), fileName);

// The seeds must lead the fuzzer past the nucleus search into the masking, the counts and
// a seeded watershed; these three keep viable nuclei at the default settings.
TEST(Seeds, ReachTheViableNuclei) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char* name : {"cells_small.png", "plate_small.png", "cells_512_blocks.png"}) {
        const std::string path = UPTAKE_SOURCE_DIR + std::string("/fuzz/corpus/") + name;
        const fuzz::PipelineRun run = fuzz::runWholePipeline(readFile(path), path, folder.path().toStdString());
        EXPECT_TRUE(run.decoded) << name;
        EXPECT_GT(run.viableNuclei, 0u) << name;
        EXPECT_TRUE(run.figures.computed(Figure::GreenPixels)) << name << ": the counts did not run";
    }
}

// Regression: Qt's BMP reader stops at the end of short pixel data and reports success;
// the pixels it never wrote were uninitialised memory, so two loads of one file differed.
// They are black now, every time.
TEST(ShortBmpData, LoadsTheSameEveryTime) {
    const std::string path = UPTAKE_SOURCE_DIR + std::string("/tests/fixtures/fuzz/found_bmp_wider_than_its_data.bmp");
    const BmpBuffer first = loadPicture(path);
    std::vector<std::vector<uint8_t>> churn; // reuse freed memory with other contents
    for (int i = 0; i < 8; ++i)
        churn.emplace_back(1 << 20, static_cast<uint8_t>(0x5a + i));
    churn.clear();
    const BmpBuffer second = loadPicture(path);
    EXPECT_EQ(first, second);
    // The file claims 280 x 24 pixels but holds about three rows of data. BMP rows run
    // bottom-up, so the missing rows are the top of the picture, the last buffer rows.
    const int64_t p = first.pixelPosition(kWorkingSize - 1, kWorkingSize - 1);
    EXPECT_EQ(first.at(p), 0);
    EXPECT_EQ(first.at(p + 1), 0);
    EXPECT_EQ(first.at(p + 2), 0);
}

// A palette entry that is fully transparent lands on white when the picture is brought to
// the working size; a half-transparent red entry is blended over white.
TEST(PaletteWithTransparency, BlendsOverWhite) {
    const std::string path = UPTAKE_SOURCE_DIR + std::string("/tests/fixtures/fuzz/palette_trns.png");
    const BmpBuffer b = loadPicture(path);
    // Source pixel (x, y) has palette index (x + y) % 4; the top-left output pixel samples
    // source (0, 0), index 0 (transparent), and output column 26 samples source column 1,
    // index 1 (red, alpha 128). The top row is the last buffer row.
    const int64_t topLeft = b.pixelPosition(0, kWorkingSize - 1);
    EXPECT_EQ(b.at(topLeft), 255);
    EXPECT_EQ(b.at(topLeft + 1), 255);
    EXPECT_EQ(b.at(topLeft + 2), 255);
    EXPECT_EQ(b.at(topLeft + 3), 255);
    const int64_t red = b.pixelPosition(26, kWorkingSize - 1);
    EXPECT_EQ(b.at(red), 127);     // (0 * 128 + 255 * 127 + 127) / 255
    EXPECT_EQ(b.at(red + 1), 127);
    EXPECT_EQ(b.at(red + 2), 255);
    EXPECT_EQ(b.at(red + 3), 255);
}

} // namespace
