#include "report/quick_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <vector>

namespace uptake {

void huffmanCodeLengths(const uint32_t* freq, int n, int maxBits, uint8_t* lengths) {
    std::vector<uint64_t> f(freq, freq + n);
    std::vector<int> order(static_cast<std::size_t>(n));
    std::vector<uint64_t> weight(2 * static_cast<std::size_t>(n) - 1);
    std::vector<int> parent(weight.size());
    std::vector<int> depth(weight.size());
    for (;;) {
        // Leaves 0..n-1 by increasing frequency (ties by symbol), inner nodes n..2n-2 in
        // the order they are made, which is by increasing weight too: the two lightest of
        // both queues are joined at each step, and a node always comes after its children.
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&f](int a, int b) { return f[a] < f[b]; });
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

} // namespace

std::size_t quickDeflateBound(std::size_t n) {
    // A literal takes at most 12 bits; the block's header about 160 bytes; 8 bytes of room
    // for the last 8-byte store.
    return std::max(storedSize(n), 2 + n + n / 2 + 256);
}

std::size_t quickDeflate(const uint8_t* data, std::size_t n, uint8_t* out) {
    // zlib header: deflate with a 32 KB window, fastest level, no dictionary; 0x7801 is a
    // multiple of 31.
    out[0] = 0x78;
    out[1] = 0x01;

    Tally tally;
    if (n < kSampleAllBelow) {
        parse(data, 0, n, tally);
    } else {
        for (std::size_t at = 0; at < n; at += kSampleEvery * kStretch)
            parse(data, at, std::min(n, at + kStretch), tally);
    }
    // Sampled counts weigh sixteen times an unseen symbol's count of 1.
    std::array<uint32_t, kSymbols> freq;
    for (int b = 0; b < 256; ++b)
        freq[b] = 1 + 16 * (tally.literals[0][b] + tally.literals[1][b] + tally.literals[2][b] + tally.literals[3][b]);
    freq[kEndOfBlock] = 1;
    for (int c = 0; c < kLengthCodes; ++c)
        freq[257 + c] = 1 + 16 * tally.lengths[c];
    std::array<uint8_t, kSymbols> lengths;
    huffmanCodeLengths(freq.data(), kSymbols, kMaxCodeBits, lengths.data());
    const std::array<uint32_t, kSymbols> codes = canonicalCodes(lengths);
    // Distance codes 0 and 2 of one bit each (a complete code); only 2, distance 3, is used.
    constexpr std::array<uint8_t, 3> kDistanceLengths = {1, 0, 1};
    const std::array<uint32_t, 3> distanceCodes = canonicalCodes(kDistanceLengths);

    std::array<uint16_t, 256> literalCode;
    std::array<uint8_t, 256> literalBits;
    for (int b = 0; b < 256; ++b) {
        literalCode[b] = static_cast<uint16_t>(codes[b]);
        literalBits[b] = lengths[b];
    }
    std::array<uint32_t, kMaxMatch + 1> matchCode{};
    for (int len = kMinMatch; len <= kMaxMatch; ++len) {
        const int c = kLengthCodeOf[len];
        const int sym = 257 + c;
        uint32_t bits = codes[sym];
        int count = lengths[sym];
        bits |= static_cast<uint32_t>(len - kLengthBase[c]) << count;
        count += kLengthExtra[c];
        bits |= distanceCodes[kDistance - 1] << count;
        count += kDistanceLengths[kDistance - 1];
        matchCode[len] = bits | static_cast<uint32_t>(count) << 24;
    }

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
    for (const uint8_t l : lengths)
        putLength(l);
    for (const uint8_t l : kDistanceLengths)
        putLength(l);

    Emitter emit{bits, literalCode, literalBits, matchCode};
    parse(data, 0, n, emit);
    bits.put(codes[kEndOfBlock], lengths[kEndOfBlock]);
    uint8_t* end = bits.finish();

    if (static_cast<std::size_t>(end - out) + 4 > storedSize(n))
        end = storedBlocks(data, n, out + 2);
    end = put32be(end, libdeflate_adler32(1, data, n));
    return static_cast<std::size_t>(end - out);
}

} // namespace uptake
