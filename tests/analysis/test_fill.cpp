// The area fill: connectivity, wrap-around, bounds, order of the pixel list, lanes; and
// the 4-neighbour fill it shares with the watershed's seed regions.
#include <gtest/gtest.h>

#include <deque>

#include "analysis/fill.h"
#include "analysis/nuclei.h"
#include "pictures.h"

namespace uptake::testing {
namespace {

TEST(fillArea, SinglePixelIsAnAreaOfOneWithAnEmptyList) {
    BmpBuffer b = blueArt({"...", ".#.", "..."});
    PositionList list{7, 8, 9}; // the fill empties what the caller left in it
    EXPECT_EQ(fillArea(b, px(1, 1), list), 1);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(get(b, 1, 1, kBlue), 0);
}

TEST(fillArea, CornerTouchMakesTwoAreas) {
    BmpBuffer b = blueArt({"#.", ".#"});
    PositionList list;
    EXPECT_EQ(fillArea(b, px(1, 0), list), 1);
    EXPECT_EQ(get(b, 0, 1, kBlue), 255); // the diagonal pixel is still foreground
    EXPECT_EQ(fillArea(b, px(0, 1), list), 1);
}

// Order of the list: the seed's own neighbours row up, before, after, row down; then
// theirs, wave after wave, each entry the green byte (position + 1).
TEST(fillArea, ListIsBreadthFirstWithoutTheSeed) {
    BmpBuffer b = blueArt({
        "..#..", // r 4
        "..#..", // r 3
        "#####", // r 2
        "..#..", // r 1
        "..#..", // r 0
    });
    PositionList list;
    EXPECT_EQ(fillArea(b, px(2, 2), list), 9);
    const PositionList expected = {
        int32_t(px(2, 3) + 1), int32_t(px(1, 2) + 1), int32_t(px(3, 2) + 1), int32_t(px(2, 1) + 1), // wave 1
        int32_t(px(2, 4) + 1), int32_t(px(0, 2) + 1), int32_t(px(4, 2) + 1), int32_t(px(2, 0) + 1), // wave 2
    };
    EXPECT_EQ(list, expected);
}

// Within a wave the taking order decides who reaches a shared neighbour first.
TEST(fillArea, SharedNeighbourIsListedOnceByTheFirstThatReachesIt) {
    BmpBuffer b = blueArt({
        "##", // r 1
        "##", // r 0
    });
    PositionList list;
    EXPECT_EQ(fillArea(b, px(0, 0), list), 4);
    const PositionList expected = {int32_t(px(0, 1) + 1), int32_t(px(1, 0) + 1), int32_t(px(1, 1) + 1)};
    EXPECT_EQ(list, expected);
}

TEST(fillArea, RowEndContinuesInTheNextBufferRow) {
    BmpBuffer b(kWorkingSize, 3);
    set(b, 511, 0, kBlue, 255); // right edge, bottom row
    set(b, 0, 1, kBlue, 255);   // left edge, one row up: p + 4
    set(b, 511, 1, kBlue, 255); // right edge of row 1: p - 4 from (0, 2)
    set(b, 0, 2, kBlue, 255);
    PositionList list;
    EXPECT_EQ(fillArea(b, px(511, 0), list), 4);
    EXPECT_EQ(list, (PositionList{int32_t(px(511, 1) + 1), int32_t(px(0, 1) + 1), int32_t(px(0, 2) + 1)}));

    BmpBuffer c(kWorkingSize, 2);
    set(c, 0, 1, kBlue, 255);
    set(c, 511, 0, kBlue, 255);
    EXPECT_EQ(fillArea(c, px(0, 1), list), 2) << "p - 4 from a row's first pixel is the last of the row below";
}

// Bottom and top buffer rows: nothing outside the pixel data is read or written, even
// when header bytes hold 255 next to the lane.
TEST(fillArea, StaysInsideThePixelData) {
    BmpBuffer b(kWorkingSize, 2);
    for (int x = 0; x < kWorkingSize; ++x)
        for (int r = 0; r < 2; ++r)
            set(b, x, r, kGreen, 255);
    b.at(52) = 255; // position 56 - 4, the green lane's step into the header
    b.at(51) = 255;
    const BmpBuffer before = b;
    PositionList list;
    EXPECT_EQ(fillArea(b, px(0, 0) + kGreen, list), 1024);
    EXPECT_EQ(b.at(52), 255);
    EXPECT_EQ(b.at(51), 255);
    for (int64_t pos = 1; pos <= 54; ++pos)
        ASSERT_EQ(b.at(pos), before.at(pos)) << pos;
    for (const int32_t q : list)
        ASSERT_TRUE(q > 55 && q <= b.length()) << q;

    BmpBuffer one(kWorkingSize, 1); // a single row: no row above, none below
    paintRun(one, 0, kWorkingSize);
    EXPECT_EQ(fillArea(one, px(0, 0), list), kWorkingSize);

    BmpBuffer last(kWorkingSize, 1);
    set(last, 511, 0, kBlue, 255);
    set(last, 510, 0, kGreen, 255);
    EXPECT_EQ(fillArea(last, last.length() - 3, list), 1) << "last pixel of the buffer";
}

// A recolouring call on the green lane after the blue lane was cleared: the same pixels,
// only their green bytes change.
TEST(fillArea, StaysInTheSeedsLane) {
    BmpBuffer b = blueArt({".##", "##.", "#.."});
    for (int64_t p = kFirstPixel; p <= b.length(); p += 4)
        if (b.at(p) != 0)
            b.at(p + 1) = b.at(p + 2) = 255;
    PositionList blueList, greenList;
    EXPECT_EQ(fillArea(b, px(0, 0), blueList), 5);
    EXPECT_EQ(fillArea(b, px(0, 0) + kGreen, greenList), 5);
    for (std::size_t i = 0; i < blueList.size(); ++i)
        EXPECT_EQ(greenList[i], blueList[i] + 1);
    for (int64_t p = kFirstPixel; p <= b.length(); p += 4) {
        EXPECT_EQ(b.at(p), 0);
        EXPECT_EQ(b.at(p + 1), 0);
    }
    EXPECT_EQ(get(b, 1, 1, kRed), 255);
}

// Only 255 is foreground for the fill itself: the search's two levels make it so.
TEST(fillArea, OtherValuesStopTheFill) {
    BmpBuffer b = blueArt({"###"});
    set(b, 1, 0, kBlue, 254);
    PositionList list;
    EXPECT_EQ(fillArea(b, px(0, 0), list), 1);
    EXPECT_EQ(get(b, 1, 0, kBlue), 254);
}

// The seed's own byte is not tested: the fill runs from it whatever it holds.
TEST(fillArea, SeedIsNotTested) {
    BmpBuffer b = blueArt({"##"});
    set(b, 0, 0, kBlue, 0);
    PositionList list;
    EXPECT_EQ(fillArea(b, px(0, 0), list), 2);
}

TEST(fillArea, WholePictureIsOneArea) {
    BmpBuffer b(kWorkingSize, kWorkingSize);
    for (int64_t p = kFirstPixel; p <= b.length(); p += 4)
        b.at(p) = 255;
    PositionList list;
    EXPECT_EQ(fillArea(b, px(0, 0), list), 262144);
    EXPECT_EQ(list.size(), 262143u);
    for (int64_t p = kFirstPixel; p <= b.length(); p += 4)
        ASSERT_EQ(b.at(p), 0);
}

TEST(fillArea, MatchesThePlainFillOnRandomPictures) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
        for (const double chance : {0.3, 0.55, 0.8}) {
            BmpBuffer fast = randomPicture(seed, chance, 0.5, 64);
            for (int64_t p = kFirstPixel; p <= fast.length(); p += 4)
                fast.at(p) = fast.at(p) != 0 ? 255 : 0;
            BmpBuffer plain = fast;
            PositionList fastList, plainList;
            for (int64_t p = kFirstPixel; p <= fast.length(); ++p) { // every lane
                if (fast.at(p) != 255)
                    continue;
                ASSERT_EQ(fillArea(fast, p, fastList), plainFill(plain, p, plainList));
                ASSERT_EQ(fastList, plainList) << "seed " << seed << " at " << p;
            }
            ASSERT_EQ(fast, plain);
        }
    }
}

TEST(fillArea, RejectsASeedOutsideTheBuffer) {
    BmpBuffer b(kWorkingSize, 1);
    PositionList list;
    EXPECT_THROW(fillArea(b, 0, list), std::invalid_argument);
    EXPECT_THROW(fillArea(b, b.length() + 1, list), std::invalid_argument);
}


// ---- The shared fill on bare byte strings: any steps, any length.

// Entries are position + 100, so a fill that examined entries as positions would stray
// past length and stop after the seed's own neighbours.
struct PlusHundred {
    static int64_t entry(int64_t q) { return q + 100; }
    static int64_t position(int64_t e) { return e - 100; }
};

struct KernelCase {
    const char* name;
    int64_t length;
    FillSteps steps;
    int64_t seed;
    std::vector<int64_t> bytes255; // positions holding 255, all others 0
    std::vector<int64_t> taken;    // expected, in the order taken
};
void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }
class SharedFill : public ::testing::TestWithParam<KernelCase> {};

TEST_P(SharedFill, TakesExactlyTheExpectedBytesInOrder) {
    const KernelCase& c = GetParam();
    std::vector<uint8_t> bytes(static_cast<std::size_t>(c.length), 0);
    for (const int64_t p : c.bytes255)
        bytes[static_cast<std::size_t>(p - 1)] = 255;
    std::vector<uint8_t> expectedBytes = bytes;
    expectedBytes[static_cast<std::size_t>(c.seed - 1)] = 0;
    std::vector<int64_t> expectedList;
    for (const int64_t q : c.taken) {
        expectedBytes[static_cast<std::size_t>(q - 1)] = 0;
        expectedList.push_back(q + 100);
    }
    std::vector<int64_t> list;
    EXPECT_EQ(fillFourNeighbours(bytes.data(), c.length, c.seed, c.steps, list, PlusHundred{}), c.taken.size());
    EXPECT_EQ(list, expectedList);
    EXPECT_EQ(bytes, expectedBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedFill,
    ::testing::Values(
        KernelCase{"StepsAreTriedInTheGivenOrder", 80, {1, -1, 2, -2}, 65, {63, 64, 66, 67}, {66, 64, 67, 63}},
        KernelCase{"OtherOrderOtherList", 80, {-2, 2, -1, 1}, 65, {63, 64, 66, 67}, {63, 67, 64, 66}},
        // 62 and 71 are reached from 61 only after 59, a neighbour of the seed.
        KernelCase{"WaveAfterWave", 80, {1, -1, 10, -10}, 60, {59, 61, 62, 71}, {61, 59, 62, 71}},
        KernelCase{"ForwardStepsStopBeforeTheLastByte", 80, {1, 2, -1, -2}, 78, {79, 80}, {79}},
        KernelCase{"BackwardStepsStopAboveTheHeader", 80, {-1, -2, 1, 2}, 56, {53, 54, 55}, {55}},
        // A seed in the header: forward steps are bounded by the length only.
        KernelCase{"ForwardFromTheHeader", 80, {1, -1, 50, -50}, 10, {9, 11, 60, 61}, {11, 60, 61}},
        KernelCase{"AStepOfZeroTakesNothing", 80, {0, 1, 0, -1}, 60, {61}, {61}},
        KernelCase{"SeedByteIsNotTested", 80, {1, -1, 4, -4}, 60, {60, 61}, {61}},
        // No more bytes than the header: backward steps never take anything.
        KernelCase{"BufferNoLongerThanTheHeader", 54, {-4, 4, -1, 1}, 30, {26, 29, 31, 34}, {34, 31}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SharedFill, KeepsEarlierEntriesAndExaminesOnlyItsOwn) {
    std::vector<uint8_t> bytes(80, 0);
    bytes[70 - 1] = bytes[71 - 1] = bytes[61 - 1] = 255;
    std::vector<int64_t> list = {PlusHundred::entry(70)}; // 71 would follow if 70 were examined
    EXPECT_EQ(fillFourNeighbours(bytes.data(), 80, 60, FillSteps{1, -1, 2, -2}, list, PlusHundred{}), 1u);
    EXPECT_EQ(list, (std::vector<int64_t>{PlusHundred::entry(70), PlusHundred::entry(61)}));
    EXPECT_EQ(bytes[70 - 1], 255);
    EXPECT_EQ(bytes[71 - 1], 255);
}

// The rule written out: a queue, and for each step the one bound it moves towards.
std::vector<int64_t> plainQueueFill(std::vector<uint8_t>& bytes, int64_t seed, const FillSteps& steps) {
    const auto length = static_cast<int64_t>(bytes.size());
    std::vector<int64_t> taken;
    std::deque<int64_t> queue{seed};
    bytes[static_cast<std::size_t>(seed - 1)] = 0;
    while (!queue.empty()) {
        const int64_t p = queue.front();
        queue.pop_front();
        for (const int64_t step : steps) {
            const int64_t q = p + step;
            const bool inside = step > 0 ? q < length : q > 54;
            if (inside && bytes[static_cast<std::size_t>(q - 1)] == 255) {
                bytes[static_cast<std::size_t>(q - 1)] = 0;
                queue.push_back(q);
                taken.push_back(q);
            }
        }
    }
    return taken;
}

// Every 255 byte as a seed in turn, header bytes of 255 included, in all four lanes,
// with the nucleus search's steps, the watershed's and a mixed order.
TEST(SharedFill, MatchesThePlainQueueOnRandomPictures) {
    struct Identity {
        static int64_t entry(int64_t q) { return q; }
        static int64_t position(int64_t q) { return q; }
    };
    const FillSteps orders[] = {{kRowBytes, -4, 4, -kRowBytes}, {-kRowBytes, kRowBytes, -4, 4}, {4, -kRowBytes, -4, kRowBytes}};
    for (const uint32_t seed : {4u, 5u}) {
        for (const double chance : {0.35, 0.6}) {
            const BmpBuffer picture = randomPicture(seed, chance, 0.55, 48);
            for (const FillSteps& steps : orders) {
                std::vector<uint8_t> fast = picture.bytes();
                for (std::size_t i = 0; i < 54; i += 3)
                    fast[i] = 255;
                std::vector<uint8_t> plain = fast;
                std::vector<int64_t> list;
                for (int64_t p = 1; p <= static_cast<int64_t>(fast.size()); ++p) {
                    if (fast[static_cast<std::size_t>(p - 1)] != 255)
                        continue;
                    list.clear();
                    const std::size_t n = fillFourNeighbours(fast.data(), static_cast<int64_t>(fast.size()), p, steps,
                                                             list, Identity{});
                    const std::vector<int64_t> expected = plainQueueFill(plain, p, steps);
                    ASSERT_EQ(n, expected.size());
                    ASSERT_EQ(list, expected) << "seed " << seed << " at " << p;
                }
                ASSERT_EQ(fast, plain);
            }
        }
    }
}

} // namespace
} // namespace uptake::testing
