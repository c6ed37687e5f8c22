#include "report/quick_deflate.h"

#include <libdeflate.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace uptake {

void huffmanCodeLengths(const uint32_t* freq, int n, int maxBits, uint8_t* lengths) {
    std::vector<uint64_t> f(freq, freq + n);
    std::vector<int> order(static_cast<std::size_t>(n));
    std::vector<uint64_t> weight(2 * static_cast<std::size_t>(n) - 1);
    std::vector<int> parent(weight.size());
    std::vector<int> depth(weight.size());
    // Leaves 0..n-1 by increasing frequency (ties by symbol), inner nodes n..2n-2 in the
    // order they are made, which is by increasing weight too: the two lightest of both
    // queues are joined at each step, and a node always comes after its children. Halving
    // keeps the leaves in increasing order (x <= y gives (x + 1) / 2 <= (y + 1) / 2), so
    // they are sorted once; leaves that halving makes equal keep their first order.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&f](int a, int b) { return f[a] < f[b]; });
    for (;;) {
        for (int k = 0; k < n; ++k)
            weight[k] = f[order[k]];
        int leaf = 0;
        int inner = n;
        auto lightest = [&](int made) {
            return leaf < n && (inner >= made || weight[leaf] <= weight[inner]) ? leaf++ : inner++;
        };
        for (int made = n; made < 2 * n - 1; ++made) {
            const int a = lightest(made);
            const int b = lightest(made);
            weight[made] = weight[a] + weight[b];
            parent[a] = made;
            parent[b] = made;
        }
        depth[2 * n - 2] = 0;
        int longest = 0;
        for (int k = 2 * n - 3; k >= 0; --k) {
            depth[k] = depth[parent[k]] + 1;
            if (k < n)
                longest = std::max(longest, depth[k]);
        }
        if (longest <= maxBits) {
            for (int k = 0; k < n; ++k)
                lengths[order[k]] = static_cast<uint8_t>(depth[k]);
            return;
        }
        // Halving flattens the frequencies; once all are 1 the tree is balanced, and
        // 2^maxBits >= n leaves fit.
        for (uint64_t& x : f)
            x = (x + 1) / 2;
    }
}

namespace {

constexpr int kEndOfBlock = 256;
constexpr int kLengthCodes = 29;
constexpr int kSymbols = 257 + kLengthCodes;
constexpr int kMaxCodeBits = 12; // four codes fit the bit buffer between flushes
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr int kDistance = 3; // a match repeats the pixel before: distance code 2, no extra bits

constexpr uint16_t kLengthBase[kLengthCodes] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// The length code (0..28, symbol 257 + code) of each match length.
constexpr std::array<uint8_t, kMaxMatch + 1> kLengthCodeOf = [] {
    std::array<uint8_t, kMaxMatch + 1> t{};
    for (int len = kMinMatch; len <= kMaxMatch; ++len) {
        int c = kLengthCodes - 1;
        while (kLengthBase[c] > len)
            --c;
        t[len] = static_cast<uint8_t>(c);
    }
    return t;
}();

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Splits data[begin, end) into literals and matches at distance 3, and hands them to
// sink in order. A match starts only where eight bytes repeat those three before (so
// short repeats stay literals) and runs as far as the bytes repeat; it goes out as pieces
// of 3..258 bytes. Bytes before begin may be read as history; the first match cannot
// start before byte 3 of the stream.
template <class Sink>
void parse(const uint8_t* data, std::size_t begin, std::size_t end, Sink& sink) {
    std::size_t p = begin;
    while (p + 8 <= end) {
        if (p < kDistance || load64(data + p) != load64(data + p - kDistance)) {
            sink.literals8(data + p);
            p += 8;
            continue;
        }
        std::size_t q = p + 8;
        for (;;) {
            if (q + 8 > end) {
                while (q < end && data[q] == data[q - kDistance])
                    ++q;
                break;
            }
            const uint64_t differ = load64(data + q) ^ load64(data + q - kDistance);
            if (differ != 0) {
                q += static_cast<std::size_t>(std::countr_zero(differ) / 8);
                break;
            }
            q += 8;
        }
        // q - p >= 8: pieces of 258, and the last two so that none is under 3.
        std::size_t left = q - p;
        while (left > 0) {
            const std::size_t piece = left <= kMaxMatch                ? left
                                      : left - kMaxMatch >= kMinMatch ? kMaxMatch
                                                                      : left - kMinMatch;
            sink.match(static_cast<int>(piece));
            left -= piece;
        }
        p = q;
    }
    for (; p < end; ++p)
        sink.literal(data[p]);
}

// Frequencies of a sample of the stream, as parse splits it.
struct Tally {
    // Four tables, so that the counts of neighbouring bytes do not wait on each other.
    std::array<std::array<uint32_t, 256>, 4> literals{};
    std::array<uint32_t, kLengthCodes> lengths{};

    void literals8(const uint8_t* p) {
        const uint64_t v = load64(p);
        for (int k = 0; k < 8; ++k)
            ++literals[k & 3][(v >> (8 * k)) & 0xFF];
    }
    void literal(uint8_t b) { ++literals[0][b]; }
    void match(int len) { ++lengths[kLengthCodeOf[len]]; }
};

// Bits go out least significant first, as deflate reads them. After a flush fewer than 8
// bits wait, so 56 more fit before the next one.
class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : m_out(out) {}
    void put(uint64_t bits, int count) {
        m_bits |= bits << m_count;
        m_count += count;
    }
    // Writes the whole bytes; the 8-byte store needs 8 bytes of room at the output.
    void flush() {
        std::memcpy(m_out, &m_bits, 8);
        m_out += m_count >> 3;
        m_bits >>= m_count & ~7; // m_count < 64
        m_count &= 7;
    }
    // Flushes and pads the last byte with zero bits; returns the end of the output.
    uint8_t* finish() {
        flush();
        if (m_count > 0)
            *m_out++ = static_cast<uint8_t>(m_bits);
        m_bits = 0;
        m_count = 0;
        return m_out;
    }

private:
    uint8_t* m_out;
    uint64_t m_bits = 0;
    int m_count = 0;
};

uint32_t reversed(uint32_t code, int bits) {
    uint32_t r = 0;
    for (int k = 0; k < bits; ++k)
        r |= ((code >> k) & 1u) << (bits - 1 - k);
    return r;
}

// The canonical codes of the lengths, bit-reversed for the least-significant-first stream.
template <std::size_t N>
std::array<uint32_t, N> canonicalCodes(const std::array<uint8_t, N>& lengths) {
    std::array<int, 16> count{};
    for (const uint8_t l : lengths)
        ++count[l];
    count[0] = 0;
    std::array<uint32_t, 16> next{};
    uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + static_cast<uint32_t>(count[bits - 1])) << 1;
        next[bits] = code;
    }
    std::array<uint32_t, N> codes{};
    for (std::size_t s = 0; s < N; ++s)
        if (lengths[s] != 0)
            codes[s] = reversed(next[lengths[s]]++, lengths[s]);
    return codes;
}

// Emits what parse hands over through the block's code: a literal's code and length from
// two tables (no unpacking on the way), a match's length code, extra bits and distance
// code as bits | count << 24.
struct Emitter {
    BitWriter& out;
    const std::array<uint16_t, 256>& literalCode;
    const std::array<uint8_t, 256>& literalBits;
    const std::array<uint32_t, kMaxMatch + 1>& matchCode;

    void putLiteral(uint64_t byte) {
        out.put(literalCode[byte & 0xFF], literalBits[byte & 0xFF]);
    }
    // Four literals joined before they go into the bit buffer: the joins of the two pairs
    // do not wait on each other, and the buffer's count is advanced once.
    void putFour(uint64_t v) {
        const unsigned a = v & 0xFF, b = (v >> 8) & 0xFF, c = (v >> 16) & 0xFF, d = (v >> 24) & 0xFF;
        const int aBits = literalBits[a], cBits = literalBits[c];
        const uint32_t ab = literalCode[a] | static_cast<uint32_t>(literalCode[b]) << aBits; // at most 24 bits
        const uint32_t cd = literalCode[c] | static_cast<uint32_t>(literalCode[d]) << cBits;
        const int abBits = aBits + literalBits[b];
        out.put(ab | static_cast<uint64_t>(cd) << abBits, abBits + cBits + literalBits[d]);
    }
    void literals8(const uint8_t* p) {
        const uint64_t v = load64(p);
        putFour(v);
        out.flush();
        putFour(v >> 32);
        out.flush();
    }
    void literal(uint8_t b) {
        putLiteral(b);
        out.flush();
    }
    void match(int len) {
        const uint32_t e = matchCode[static_cast<std::size_t>(len)];
        out.put(e & 0xFFFFFF, static_cast<int>(e >> 24));
        out.flush();
    }
};

// Bytes sampled for the code: every sixteenth stretch of 1 KB of a long stream (on the
// views as good as every fourth, to a tenth of a percent of the size). Any byte value and
// any match length may still occur elsewhere; each keeps a code of its own.
constexpr std::size_t kStretch = 1024;
constexpr std::size_t kSampleEvery = 16;
constexpr std::size_t kSampleAllBelow = 16 * kStretch;

std::size_t storedSize(std::size_t n) {
    constexpr std::size_t kMaxStored = 65535;
    const std::size_t blocks = n == 0 ? 1 : (n + kMaxStored - 1) / kMaxStored;
    return 2 + n + 5 * blocks + 4;
}

uint8_t* put32be(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
    return at + 4;
}

// data in stored blocks after the zlib header at out; returns the end of the deflate data.
uint8_t* storedBlocks(const uint8_t* data, std::size_t n, uint8_t* at) {
    constexpr std::size_t kMaxStored = 65535;
    std::size_t done = 0;
    do {
        const std::size_t len = std::min(kMaxStored, n - done);
        *at++ = done + len == n ? 1 : 0; // final bit, type 00, padding to the byte
        at[0] = static_cast<uint8_t>(len);
        at[1] = static_cast<uint8_t>(len >> 8);
        at[2] = static_cast<uint8_t>(~len);
        at[3] = static_cast<uint8_t>(~len >> 8);
        at += 4;
        if (len > 0)
            std::memcpy(at, data + done, len);
        at += len;
        done += len;
    } while (done < n);
    return at;
}

constexpr std::array<uint8_t, 3> kDistanceLengths = {1, 0, 1}; // codes 0 and 2, one bit each
constexpr uint32_t kAdlerModulus = 65521;

// The block's Huffman code, fitted to the sampled frequencies, in the forms the emitters
// read.
struct BlockCode {
    std::array<uint8_t, kSymbols> lengths;
    std::array<uint32_t, kSymbols> codes;
    std::array<uint16_t, 256> literalCode;
    std::array<uint8_t, 256> literalBits;
    std::array<uint32_t, kMaxMatch + 1> matchCode{}; // bits | count << 24
};

// The counts of the four tables a tally keeps (so that neighbouring bytes' counts do not
// wait on each other), added up.
std::array<uint32_t, 256> summed(const std::array<std::array<uint32_t, 256>, 4>& tables) {
    std::array<uint32_t, 256> sum;
    for (int b = 0; b < 256; ++b)
        sum[b] = tables[0][b] + tables[1][b] + tables[2][b] + tables[3][b];
    return sum;
}

// literals[b] and matchLengths[c] count the sampled literal bytes and match length codes.
BlockCode fitCode(const std::array<uint32_t, 256>& literals, const std::array<uint32_t, kLengthCodes>& matchLengths) {
    // Sampled counts weigh sixteen times an unseen symbol's count of 1.
    std::array<uint32_t, kSymbols> freq;
    for (int b = 0; b < 256; ++b)
        freq[b] = 1 + 16 * literals[b];
    freq[kEndOfBlock] = 1;
    for (int c = 0; c < kLengthCodes; ++c)
        freq[257 + c] = 1 + 16 * matchLengths[c];
    BlockCode code;
    huffmanCodeLengths(freq.data(), kSymbols, kMaxCodeBits, code.lengths.data());
    code.codes = canonicalCodes(code.lengths);
    // Distance codes 0 and 2 make a complete code; only 2, distance 3, is used.
    const std::array<uint32_t, 3> distanceCodes = canonicalCodes(kDistanceLengths);
    for (int b = 0; b < 256; ++b) {
        code.literalCode[b] = static_cast<uint16_t>(code.codes[b]);
        code.literalBits[b] = code.lengths[b];
    }
    for (int len = kMinMatch; len <= kMaxMatch; ++len) {
        const int c = kLengthCodeOf[len];
        const int sym = 257 + c;
        uint32_t bits = code.codes[sym];
        int count = code.lengths[sym];
        bits |= static_cast<uint32_t>(len - kLengthBase[c]) << count;
        count += kLengthExtra[c];
        bits |= distanceCodes[kDistance - 1] << count;
        count += kDistanceLengths[kDistance - 1];
        code.matchCode[len] = bits | static_cast<uint32_t>(count) << 24;
    }
    return code;
}

// The zlib header at out and the head of the one deflate block, up to its first symbol;
// returns the writer that goes on from there.
BitWriter startStream(const BlockCode& code, uint8_t* out) {
    // zlib header: deflate with a 32 KB window, fastest level, no dictionary; 0x7801 is a
    // multiple of 31.
    out[0] = 0x78;
    out[1] = 0x01;
    BitWriter bits(out + 2);
    bits.put(1, 1); // the final block
    bits.put(2, 2); // with its own Huffman code
    bits.put(kSymbols - 257, 5);
    bits.put(kDistanceLengths.size() - 1, 5);
    bits.put(19 - 4, 4);
    bits.flush();
    // The code-length code: lengths 0..15 four bits each, the repeat codes 16..18 unused,
    // given in deflate's order 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15.
    bits.put(0, 9);
    bits.flush();
    for (int k = 3; k < 19; ++k)
        bits.put(4, 3);
    bits.flush();
    // With all sixteen lengths of 4 bits, length v has the canonical code v.
    auto putLength = [&bits](uint8_t v) {
        bits.put(reversed(v, 4), 4);
        bits.flush();
    };
    for (const uint8_t l : code.lengths)
        putLength(l);
    for (const uint8_t l : kDistanceLengths)
        putLength(l);
    return bits;
}

// Ends the block; returns the end of the deflate data, or nullptr when the stream with its
// Adler-32 would be longer than n bytes of data kept in stored blocks.
uint8_t* endStream(BitWriter& bits, const BlockCode& code, const uint8_t* out, std::size_t n) {
    bits.put(code.codes[kEndOfBlock], code.lengths[kEndOfBlock]);
    uint8_t* end = bits.finish();
    return static_cast<std::size_t>(end - out) + 4 > storedSize(n) ? nullptr : end;
}

// ---- Rows of one-channel pixels -------------------------------------------------------
//
// A scanline of such rows is the filter byte, then three bytes a pixel of which only the
// one at the channel's place may be non-zero. The rows are read as that one byte a pixel
// (values), so a pixel is one lookup and a stretch of repeats one compare.

// Hands the pixels of a row (v[0, w)) to sink in order: sink.pixels(p, k) for k pixels
// that go out as literals, sink.match(len) for a stretch of whole pixels that repeat the
// pixel before, as matches at distance 3 of 3..258 bytes. A stretch is taken where at
// least four pixels repeat the one before (shorter ones, common in noise, save a few bits
// each and cost a mispredicted branch); never at a row's first pixel, whose three bytes
// before include the filter byte.
template <class Sink>
void parsePixelRow(const uint8_t* v, int w, Sink& sink) {
    int from = 0; // first pixel not yet handed over
    int x = 1;    // first pixel at which a stretch may start
    for (;;) {
        // The next r >= x with v[r] .. v[r + 3] all equal to v[r - 1].
        int r = -1;
#ifdef __SSE2__
        while (x + 16 <= w) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x - 1));
            const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before)));
            // Bit i: v[x + i] repeats the value before it.
            const unsigned starts = same & (same >> 1) & (same >> 2) & (same >> 3) & 0x1FFFu;
            if (starts != 0) {
                r = x + std::countr_zero(starts);
                break;
            }
            x += 13;
        }
#endif
        if (r < 0)
            for (; x + 4 <= w; ++x)
                if (v[x] == v[x - 1] && v[x + 1] == v[x - 1] && v[x + 2] == v[x - 1] && v[x + 3] == v[x - 1]) {
                    r = x;
                    break;
                }
        if (r < 0)
            break;
        const uint8_t repeated = v[r - 1];
        int q = r + 4;
#ifdef __SSE2__
        const __m128i all = _mm_set1_epi8(static_cast<char>(repeated));
        for (; q + 16 <= w; q += 16) {
            const auto same = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + q)), all)));
            if (same != 0xFFFFu) {
                q += std::countr_one(same);
                break;
            }
        }
        if (q + 16 > w)
#endif
            while (q < w && v[q] == repeated)
                ++q;
        sink.pixels(v + from, r - from);
        int left = q - r;
        for (; left > kMaxMatch / 3; left -= kMaxMatch / 3)
            sink.match(kMaxMatch);
        sink.match(3 * left);
        from = q;
        x = q + 1; // v[q] differs from v[q - 1], so no stretch starts at q
    }
    sink.pixels(v + from, w - from);
}

// Frequencies of sampled rows, as parsePixelRow splits them.
struct PixelTally {
    std::array<std::array<uint32_t, 256>, 4> values{};
    uint32_t literalPixels = 0;
    uint32_t filters = 0;
    std::array<uint32_t, kLengthCodes> lengths{};

    void pixels(const uint8_t* p, int k) {
        int i = 0;
        for (; i + 4 <= k; i += 4)
            for (int j = 0; j < 4; ++j)
                ++values[j][p[i + j]];
        for (; i < k; ++i)
            ++values[0][p[i]];
        literalPixels += static_cast<uint32_t>(k);
    }
    void match(int len) { ++lengths[kLengthCodeOf[len]]; }
};

// A literal pixel: its three bytes' codes joined (at most 36 bits) and their count.
struct PixelCodes {
    std::array<uint64_t, 256> bits;
    std::array<uint8_t, 256> count;
};

// Emits rows through the block's code. A literal pixel is one lookup in each table of
// PixelCodes; Group pixels go into the bit buffer between flushes, as many as the longest
// pixel code lets fit into its 56 bits.
template <int Group>
struct PixelEmitter {
    BitWriter& out;
    const PixelCodes& pixel;
    const std::array<uint32_t, kMaxMatch + 1>& matchCode;

    void pixels(const uint8_t* p, int k) {
        for (; k >= Group; k -= Group, p += Group) {
            // Two pairs joined apart, so that neither waits on the other.
            const unsigned a = p[0];
            const unsigned b = Group > 1 ? p[1] : 0;
            const unsigned c = Group > 2 ? p[2] : 0;
            const unsigned d = Group > 3 ? p[3] : 0;
            if constexpr (Group == 1) {
                out.put(pixel.bits[a], pixel.count[a]);
            } else {
                const int aBits = pixel.count[a];
                const int abBits = aBits + pixel.count[b];
                const uint64_t ab = pixel.bits[a] | pixel.bits[b] << aBits;
                if constexpr (Group == 3) {
                    out.put(ab | pixel.bits[c] << abBits, abBits + pixel.count[c]);
                } else {
                    const int cBits = pixel.count[c];
                    const uint64_t cd = pixel.bits[c] | pixel.bits[d] << cBits;
                    out.put(ab | cd << abBits, abBits + cBits + pixel.count[d]);
                }
            }
            out.flush();
        }
        for (; k > 0; --k, ++p) {
            out.put(pixel.bits[*p], pixel.count[*p]);
            out.flush();
        }
    }
    void match(int len) {
        const uint32_t e = matchCode[static_cast<std::size_t>(len)];
        out.put(e & 0xFFFFFF, static_cast<int>(e >> 24));
        out.flush();
    }
};

template <int Group>
void emitPixelRows(const uint8_t* values, int w, int h, uint8_t filter, const BlockCode& code,
                   const PixelCodes& pixel, BitWriter& bits) {
    PixelEmitter<Group> emit{bits, pixel, code.matchCode};
    for (int y = 0; y < h; ++y) {
        bits.put(code.literalCode[filter], code.literalBits[filter]);
        bits.flush();
        parsePixelRow(values + static_cast<std::size_t>(y) * static_cast<std::size_t>(w), w, emit);
    }
}

// Sum and place-weighted sum of a row's values: sum of v[x] and of x * v[x].
void rowSums(const uint8_t* v, int w, uint64_t& sum, uint64_t& weighted) {
    uint64_t s = 0;
    uint64_t t = 0;
    int x = 0;
#ifdef __SSE2__
    // Per 16 values: the sum from psadbw, and the weighted sum as the sum of j * v[16b + j]
    // (j = 0..15, at most 30,600 a block, so 32-bit lanes hold 8,192 blocks) plus 16 b
    // times the block's sum. Over the blocks 0..B-1, the sum of b * S_b is
    // B * (S_0 + ... + S_{B-1}) less the sum of the running totals S_0 + ... + S_b.
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowPlaces = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i highPlaces = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
    while (x + 16 <= w) {
        const int blocks = std::min((w - x) / 16, 8192);
        __m128i total = zero;   // two 64-bit lanes
        __m128i running = zero; // the running totals, summed
        __m128i inBlock = zero; // four 32-bit lanes
        for (int b = 0; b < blocks; ++b, x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
            total = _mm_add_epi64(total, _mm_sad_epu8(a, zero));
            running = _mm_add_epi64(running, total);
            inBlock = _mm_add_epi32(inBlock, _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(a, zero), lowPlaces),
                                                           _mm_madd_epi16(_mm_unpackhi_epi8(a, zero), highPlaces)));
        }
        alignas(16) uint64_t totals[2];
        alignas(16) uint64_t runnings[2];
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(totals), total);
        _mm_store_si128(reinterpret_cast<__m128i*>(runnings), running);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), inBlock);
        const uint64_t chunkSum = totals[0] + totals[1];
        const uint64_t chunkStart = static_cast<uint64_t>(x) - 16 * static_cast<uint64_t>(blocks);
        t += uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3] +
             16 * (static_cast<uint64_t>(blocks) * chunkSum - (runnings[0] + runnings[1])) + chunkStart * chunkSum;
        s += chunkSum;
    }
#endif
    for (; x < w; ++x) {
        s += v[x];
        t += static_cast<uint64_t>(x) * v[x];
    }
    sum = s;
    weighted = t;
}

// The Adler-32 of the rows' scanlines (n bytes), from the values alone. Of bytes b_0 ..
// b_{n-1}, Adler-32 is A = 1 + sum b_i and B = n + sum (n - i) b_i, both modulo 65,521;
// here the bytes not zero are the filter bytes at y (1 + 3w) and the values at
// y (1 + 3w) + 1 + channel + 3x.
uint32_t pixelRowsAdler(const uint8_t* values, int w, int h, int channel, uint8_t filter, std::size_t n) {
    const uint64_t line = 1 + 3 * static_cast<uint64_t>(w);
    uint64_t a = 1;
    uint64_t b = n % kAdlerModulus;
    for (int y = 0; y < h; ++y) {
        uint64_t sum = 0;
        uint64_t weighted = 0;
        rowSums(values + static_cast<std::size_t>(y) * static_cast<std::size_t>(w), w, sum, weighted);
        const uint64_t left = n - static_cast<uint64_t>(y) * line; // n - i at the filter byte
        a = (a + filter + sum) % kAdlerModulus;
        b = (b + filter * (left % kAdlerModulus) + (sum % kAdlerModulus) * ((left - 1 - channel) % kAdlerModulus) +
             3 * (kAdlerModulus - weighted % kAdlerModulus)) %
            kAdlerModulus;
    }
    return static_cast<uint32_t>(b << 16 | a);
}

} // namespace

std::size_t quickDeflateBound(std::size_t n) {
    // A literal takes at most 12 bits; the block's header about 160 bytes; 8 bytes of room
    // for the last 8-byte store.
    return std::max(storedSize(n), 2 + n + n / 2 + 256);
}

std::size_t quickDeflate(const uint8_t* data, std::size_t n, uint8_t* out) {
    Tally tally;
    if (n < kSampleAllBelow) {
        parse(data, 0, n, tally);
    } else {
        for (std::size_t at = 0; at < n; at += kSampleEvery * kStretch)
            parse(data, at, std::min(n, at + kStretch), tally);
    }
    const BlockCode code = fitCode(summed(tally.literals), tally.lengths);

    BitWriter bits = startStream(code, out);
    Emitter emit{bits, code.literalCode, code.literalBits, code.matchCode};
    parse(data, 0, n, emit);
    uint8_t* end = endStream(bits, code, out, n);
    if (!end)
        end = storedBlocks(data, n, out + 2);
    end = put32be(end, libdeflate_adler32(1, data, n));
    return static_cast<std::size_t>(end - out);
}

std::size_t quickDeflateOneChannel(const uint8_t* values, int w, int h, int channel, uint8_t filter, uint8_t* out) {
    if (w < 1 || h < 1 || channel < 0 || channel > 2)
        throw std::invalid_argument("cannot deflate rows of " + std::to_string(w) + " x " + std::to_string(h) +
                                    " pixels with the colour at place " + std::to_string(channel));
    const std::size_t line = 1 + 3 * static_cast<std::size_t>(w);
    const std::size_t n = line * static_cast<std::size_t>(h);
    auto row = [values, w](int y) { return values + static_cast<std::size_t>(y) * static_cast<std::size_t>(w); };

    // The sample: every row of a short stream, else every sixteenth.
    const int every = n < kSampleAllBelow ? 1 : static_cast<int>(kSampleEvery);
    PixelTally tally;
    for (int y = 0; y < h; y += every) {
        ++tally.filters;
        parsePixelRow(row(y), w, tally);
    }
    std::array<uint32_t, 256> literals = summed(tally.values);
    literals[0] += 2 * tally.literalPixels; // the two zero bytes of each literal pixel
    literals[filter] += tally.filters;
    const BlockCode code = fitCode(literals, tally.lengths);

    // Each value's pixel: its three bytes' codes in scanline order.
    PixelCodes pixel;
    int longest = 0;
    for (int v = 0; v < 256; ++v) {
        uint64_t bits = 0;
        int count = 0;
        for (int k = 0; k < 3; ++k) {
            const int byte = k == channel ? v : 0;
            bits |= static_cast<uint64_t>(code.literalCode[byte]) << count;
            count += code.literalBits[byte];
        }
        pixel.bits[v] = bits;
        pixel.count[v] = static_cast<uint8_t>(count);
        longest = std::max(longest, count);
    }

    BitWriter bits = startStream(code, out);
    // A pixel takes at most 3 x 12 bits; the bit buffer takes 56 between flushes. Zero
    // bytes are most of the literals, so their code is short and four pixels usually fit;
    // where stretches are most of the rows a pixel took up to 18 bits in the tests, and
    // three fit.
    if (4 * longest <= 56)
        emitPixelRows<4>(values, w, h, filter, code, pixel, bits);
    else if (3 * longest <= 56)
        emitPixelRows<3>(values, w, h, filter, code, pixel, bits);
    else
        emitPixelRows<1>(values, w, h, filter, code, pixel, bits);
    uint8_t* end = endStream(bits, code, out, n);
    if (!end) {
        // Rare and small: the scanlines themselves, stored.
        std::vector<uint8_t> lines(n, 0);
        for (int y = 0; y < h; ++y) {
            uint8_t* l = lines.data() + line * static_cast<std::size_t>(y);
            l[0] = filter;
            for (int x = 0; x < w; ++x)
                l[1 + 3 * static_cast<std::size_t>(x) + static_cast<std::size_t>(channel)] = row(y)[x];
        }
        end = storedBlocks(lines.data(), n, out + 2);
    }
    end = put32be(end, pixelRowsAdler(values, w, h, channel, filter, n));
    return static_cast<std::size_t>(end - out);
}

} // namespace uptake
