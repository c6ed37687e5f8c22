// The views' quick zlib streams, read back by two independent inflaters (zlib's and
// libdeflate's), and the length-limited Huffman code beneath them.
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "report/quick_deflate.h"

using namespace uptake;

namespace {

struct DeflateCase {
    std::string name;
    std::vector<uint8_t> data;
};

void PrintTo(const DeflateCase& c, std::ostream* os) { *os << c.name << " (" << c.data.size() << " bytes)"; }

std::vector<uint8_t> randomBytes(std::size_t n, unsigned seed, int values = 256) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, values - 1);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(byte(rng));
    return v;
}

// Repeats of the pixel before of every length 1..600, each broken off by a byte that
// does not repeat: matches split into pieces of 258 and the last ones kept at 3 or more.
std::vector<uint8_t> everyRunLength() {
    std::vector<uint8_t> v = {10, 20, 30};
    for (int len = 1; len <= 600; ++len) {
        for (int k = 0; k < len; ++k)
            v.push_back(v[v.size() - 3]);
        v.push_back(static_cast<uint8_t>(v[v.size() - 3] + 1 + len % 7));
    }
    return v;
}

// Filtered-looking rows: small differences around zero, flat stretches of zeros.
std::vector<uint8_t> viewLike(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 3.0);
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = (i / 4096) % 3 == 0 ? 0 : static_cast<uint8_t>(static_cast<int>(std::lround(noise(rng))));
    return v;
}

// The sampled stretches (every sixteenth kilobyte) hold zeros only; elsewhere every byte
// value turns up among the zeros, and runs of other bytes, which the code must still carry
// (and the stream stays far below the stored size, so the code is used).
std::vector<uint8_t> sampleMissesSymbols() {
    std::vector<uint8_t> v(256 * 1024, 0);
    const std::vector<uint8_t> values = randomBytes(v.size() / 37 + 1, 7);
    for (std::size_t at = 0; at < v.size(); at += 37)
        v[at] = values[at / 37];
    for (std::size_t at = 2048; at < v.size(); at += 8192)
        std::fill_n(v.begin() + static_cast<std::ptrdiff_t>(at), 700, 9);
    for (std::size_t at = 0; at < v.size(); at += 16 * 1024)
        std::fill_n(v.begin() + static_cast<std::ptrdiff_t>(at), 1024, 0);
    return v;
}

std::vector<DeflateCase> deflateCases() {
    return {
        {"empty", {}},
        {"one byte", {42}},
        {"seven bytes", {1, 2, 3, 1, 2, 3, 1}},
        {"eight equal bytes", std::vector<uint8_t>(8, 5)},
        {"nine equal bytes", std::vector<uint8_t>(9, 5)},
        {"every run length", everyRunLength()},
        {"a megabyte of zeros", std::vector<uint8_t>(1 << 20, 0)},
        {"random bytes, stored", randomBytes(100000, 1)},
        {"random bytes over many stored blocks", randomBytes(300000, 2)},
        {"sixteen values", randomBytes(200000, 3, 16)},
        {"view-like rows", viewLike(786944, 4)},
        {"sample misses symbols", sampleMissesSymbols()},
    };
}

class QuickDeflateRoundTrip : public testing::TestWithParam<DeflateCase> {};

// A stream written by deflate(out) into quickDeflateBound(data.size()) bytes: within the
// bound, never past it, never longer than stored blocks, read back as data by zlib and
// libdeflate (both check the Adler-32), and the same stream again from a second call.
void expectStreamOf(const std::vector<uint8_t>& data, const std::function<std::size_t(uint8_t*)>& deflate) {
    const std::size_t bound = quickDeflateBound(data.size());
    std::vector<uint8_t> out(bound + 64, 0xEE);
    const std::size_t size = deflate(out.data());
    ASSERT_LE(size, bound);
    for (std::size_t k = bound; k < out.size(); ++k)
        ASSERT_EQ(out[k], 0xEE) << "written past the bound at " << k;
    out.resize(size);

    // Never longer than the data in stored blocks: zlib header, 5 bytes a block, Adler-32.
    const std::size_t blocks = std::max<std::size_t>(1, (data.size() + 65534) / 65535);
    EXPECT_LE(size, 2 + data.size() + 5 * blocks + 4);

    std::vector<uint8_t> back(data.size() + 1);
    uLongf backSize = back.size();
    ASSERT_EQ(uncompress(back.data(), &backSize, out.data(), out.size()), Z_OK);
    back.resize(backSize);
    EXPECT_TRUE(back == data) << "zlib reads back other bytes";

    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<uint8_t> again(data.size() + 1);
    std::size_t againSize = 0;
    const libdeflate_result r =
        libdeflate_zlib_decompress(d, out.data(), out.size(), again.data(), again.size(), &againSize);
    libdeflate_free_decompressor(d);
    ASSERT_EQ(r, LIBDEFLATE_SUCCESS);
    again.resize(againSize);
    EXPECT_TRUE(again == data) << "libdeflate reads back other bytes";

    std::vector<uint8_t> second(bound);
    second.resize(deflate(second.data()));
    EXPECT_EQ(second, out) << "equal data give equal streams";
}

TEST_P(QuickDeflateRoundTrip, InflatesToTheDataInBothInflaters) {
    const std::vector<uint8_t>& data = GetParam().data;
    expectStreamOf(data, [&data](uint8_t* out) { return quickDeflate(data.data(), data.size(), out); });
}

INSTANTIATE_TEST_SUITE_P(Cases, QuickDeflateRoundTrip, testing::ValuesIn(deflateCases()),
                         [](const testing::TestParamInfo<DeflateCase>& info) {
                             std::string n = info.param.name;
                             auto other = [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); };
                             std::replace_if(n.begin(), n.end(), other, '_');
                             return n;
                         });

// Rows of one colour, as quickDeflateOneChannel takes them: w x h values and the place
// of the colour in each pixel.
struct OneChannelCase {
    const char* name;
    int w, h, channel;
    uint8_t filter;
    std::vector<uint8_t> values;
};

// The scanlines the values stand for, written out plainly.
std::vector<uint8_t> scanlinesOf(const OneChannelCase& c) {
    std::vector<uint8_t> lines;
    for (int y = 0; y < c.h; ++y) {
        lines.push_back(c.filter);
        for (int x = 0; x < c.w; ++x)
            for (int k = 0; k < 3; ++k)
                lines.push_back(k == c.channel ? c.values[std::size_t(y) * std::size_t(c.w) + std::size_t(x)] : 0);
    }
    return lines;
}

// Row r: (r % 17) + 1 values that do not repeat, then a stretch of r repeats of the last of
// them, then values that do not repeat to the row's end; the last rows end in a stretch.
// Stretches of every length 0..299 (pieces of 86 pixels and the rest), at every offset
// against 16-pixel steps, and up to the row's end.
std::vector<uint8_t> everyStretch(int w, int h) {
    std::vector<uint8_t> v;
    for (int r = 0; r < h; ++r) {
        const int stretchAt = r >= h - 4 ? w - (r - (h - 4)) * 7 - 3 : (r % 17) + 1;
        const int stretch = r >= h - 4 ? w - stretchAt : r;
        uint8_t last = static_cast<uint8_t>(r);
        for (int x = 0; x < w; ++x) {
            if (x >= stretchAt && x < stretchAt + stretch) {
                v.push_back(last);
                continue;
            }
            last = static_cast<uint8_t>(last + 1 + (x % 3)); // never the value before
            v.push_back(last);
        }
    }
    return v;
}

std::vector<OneChannelCase> oneChannelCases() {
    std::vector<uint8_t> samplesOnlyZeros = randomBytes(64 * 600, 9);
    for (int y = 0; y < 600; y += 16)
        std::fill_n(samplesOnlyZeros.begin() + y * 64, 64, 0);
    std::vector<uint8_t> smallSteps = viewLike(510 * 510, 10); // differences round 0, flat stretches
    return {
        {"1 x 1, stored", 1, 1, 0, 2, {200}},
        {"3 x 2, stored", 3, 2, 2, 2, {1, 2, 3, 3, 3, 3}},
        {"a column of repeats", 1, 40, 1, 2, std::vector<uint8_t>(40, 7)},
        {"a row that is one stretch", 40, 1, 0, 0, std::vector<uint8_t>(40, 0)},
        {"four equal values", 4, 1, 1, 2, {5, 5, 5, 5}},
        {"every stretch", 300, 300, 1, 2, everyStretch(300, 300)},
        {"all zero", 300, 200, 2, 2, std::vector<uint8_t>(300 * 200, 0)},
        {"random values", 257, 129, 0, 2, randomBytes(257 * 129, 11)},
        {"the sample sees only zeros", 64, 600, 2, 2, samplesOnlyZeros},
        {"view-like", 510, 510, 1, 2, smallSteps},
        {"view-like in red, filter 0", 510, 510, 0, 0, smallSteps},
        // Rows that are one stretch each make matches common and zero bytes rarer, so a
        // pixel's code grows to 17 and 18 bits: three pixels go between flushes, not four.
        {"flat rows 1,000 wide", 1000, 4, 0, 2, std::vector<uint8_t>(4000, 0)},
        {"a flat row 131,072 wide", 131072, 1, 2, 2, std::vector<uint8_t>(131072, 9)},
    };
}

TEST(QuickDeflateOneChannel, InflatesToTheScanlinesTheValuesStandFor) {
    for (const OneChannelCase& c : oneChannelCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.values.size(), std::size_t(c.w) * std::size_t(c.h));
        const std::vector<uint8_t> before = c.values;
        expectStreamOf(scanlinesOf(c), [&c](uint8_t* out) {
            return quickDeflateOneChannel(c.values.data(), c.w, c.h, c.channel, c.filter, out);
        });
        EXPECT_EQ(c.values, before);
    }
}

TEST(QuickDeflate, ShrinksWhatIsCompressible) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::size_t atMost;
    };
    const Case cases[] = {
        // A third of zeros, the rest small differences of about 3.5 bits of entropy each.
        {"view-like rows", viewLike(786944, 5), 786944 / 2},
        // Zeros and runs at 1 to 2 bits a byte, every 37th byte at up to 12 bits.
        {"sample misses symbols", sampleMissesSymbols(), 256 * 1024 / 4},
        {"a megabyte of zeros", std::vector<uint8_t>(1 << 20, 0), 8 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(quickDeflateBound(c.data.size()));
        EXPECT_LE(quickDeflate(c.data.data(), c.data.size(), out.data()), c.atMost);
    }
}

TEST(QuickDeflateOneChannel, RefusesEmptyRowsAndAPlaceOutsideThePixel) {
    const uint8_t values[4] = {1, 2, 3, 4};
    std::vector<uint8_t> out(quickDeflateBound(64));
    for (const auto& [w, h, channel] : {std::tuple{0, 1, 0}, {1, 0, 0}, {2, 2, -1}, {2, 2, 3}})
        EXPECT_THROW(quickDeflateOneChannel(values, w, h, channel, 2, out.data()), std::invalid_argument)
            << w << " x " << h << ", place " << channel;
}

// The views of one colour come out no larger in their own form than the same scanlines
// through quickDeflate: a pixel's zero bytes cost a bit or two each in both.
TEST(QuickDeflateOneChannel, NoLargerThanTheByteStreamOfTheSameScanlines) {
    for (const OneChannelCase& c : oneChannelCases()) {
        const std::vector<uint8_t> lines = scanlinesOf(c);
        // Skipped: small streams, where the block's header outweighs the data, and the case
        // made to mislead the sample of rows (the byte stream samples other stretches).
        if (lines.size() < 4096 || std::string(c.name) == "the sample sees only zeros")
            continue;
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(quickDeflateBound(lines.size()));
        const std::size_t bytes = quickDeflate(lines.data(), lines.size(), out.data());
        const std::size_t pixels = quickDeflateOneChannel(c.values.data(), c.w, c.h, c.channel, c.filter, out.data());
        EXPECT_LE(pixels, bytes + bytes / 50);
    }
}

// The plain Huffman construction with a priority queue: the cost (sum of frequency times
// length) an optimal code has, which the fast construction must reach when no limit bites.
uint64_t optimalCost(const std::vector<uint32_t>& freq) {
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> q(freq.begin(), freq.end());
    uint64_t cost = 0;
    while (q.size() > 1) {
        const uint64_t a = q.top();
        q.pop();
        const uint64_t b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

TEST(HuffmanCodeLengths, OptimalWithinTheLimitAndAlwaysACompleteCode) {
    struct Case {
        const char* name;
        std::vector<uint32_t> freq;
        int maxBits;
        bool limitBites;
    };
    std::vector<uint32_t> geometric;
    for (int k = 0; k < 30; ++k)
        geometric.push_back(1u << k);
    std::vector<uint32_t> skewed(286, 1);
    skewed[0] = 1000000;
    skewed[1] = 50000;
    std::vector<uint32_t> mixed;
    std::mt19937 rng(11);
    for (int k = 0; k < 286; ++k)
        mixed.push_back(1000 + static_cast<uint32_t>(rng() % 4000)); // depths of 8 and 9 bits
    const std::vector<Case> cases = {
        {"two symbols", {3, 9}, 12, false},
        {"uniform 256", std::vector<uint32_t>(256, 7), 12, false},
        {"random 286", mixed, 12, false},
        {"geometric 30, limit 12", geometric, 12, true},
        {"skewed 286, limit 12", skewed, 12, true},
        {"geometric 30, limit 5", geometric, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> len(c.freq.size());
        huffmanCodeLengths(c.freq.data(), static_cast<int>(c.freq.size()), c.maxBits, len.data());
        double kraft = 0;
        uint64_t cost = 0;
        for (std::size_t s = 0; s < len.size(); ++s) {
            ASSERT_GE(len[s], 1);
            ASSERT_LE(len[s], c.maxBits);
            kraft += std::ldexp(1.0, -len[s]);
            cost += uint64_t{c.freq[s]} * len[s];
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0) << "a complete prefix code";
        if (!c.limitBites) {
            EXPECT_EQ(cost, optimalCost(c.freq));
        }
        for (std::size_t s = 0; s + 1 < len.size(); ++s) {
            if (c.freq[s] > c.freq[s + 1]) {
                EXPECT_LE(len[s], len[s + 1]) << "a more frequent symbol never gets a longer code";
            }
        }
    }
}

} // namespace
