#include "watershed/watershed.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <emmintrin.h>

#include "analysis/fill.h"

namespace uptake {

namespace {

// The seed fill's steps, in the order it examines them.
constexpr FillSteps kSeedSteps = {-kRowBytes, kRowBytes, -4, 4};

} // namespace

void growSeedRegion(BmpBuffer& work, int64_t p, SeedRegions& regions) {
    struct Positions {
        static int64_t entry(int64_t q) { return q; }
        static int64_t position(int64_t q) { return q; }
    };
    // The fill's queue holds plain positions; the records are then built at their final
    // size, which is cheaper than growing the 24-byte records as the queue.
    std::vector<int64_t> taken;
    fillFourNeighbours(work.data(), work.length(), p, kSeedSteps, taken, Positions{});
    SeedRegion region;
    region.pix.reserve(1 + taken.size());
    auto add = [&region](int64_t q) {
        SeedPixel c;
        c.index = static_cast<uint32_t>(q);
        c.green = 255;
        region.pix.push_back(c);
    };
    add(p);
    for (const int64_t q : taken)
        add(q);
    regions.push_back(std::move(region));
}

namespace {

using Scratch = WatershedGrids::Scratch;

// Flat index of the cell of a byte position of the pixel data (any byte of the pixel).
inline int cellOf(int64_t pos) {
    const int64_t d = pos - kFirstPixel;
    const int x = static_cast<int>((d % kRowBytes) / 4);
    const int y = kGridSide - 1 - static_cast<int>(d / kRowBytes);
    return x * kGridSide + y;
}

// Tiles of 16 x 16 pixels for the passes between the buffer (row by row) and the grids
// (column by column). Both sides step 2048 bytes from one row or column to the next, so
// wider tiles crowd into a few sets of the first-level cache and evict each other.
constexpr int kTile = 16;

// The grey levels of 16 pixels (64 bytes from p) as 16 bytes. The sum blue + 2 * green + 1
// is at most 766, and for such sums (s * 43,691) >> 17 is s / 3 rounded down: 43,691 / 2^17
// exceeds 1/3 by less than 2.6e-6, so the product exceeds s / 3 by under 0.002, while a
// third's fraction is 0, 1/3 or 2/3.
inline __m128i sixteenGreyLevels(const uint8_t* p) {
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    auto sums = [&](const uint8_t* four) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(four));
        const __m128i blue = _mm_and_si128(v, lowByte);
        const __m128i green = _mm_and_si128(_mm_srli_epi32(v, 8), lowByte);
        return _mm_add_epi32(_mm_add_epi32(blue, _mm_add_epi32(green, green)), _mm_set1_epi32(1));
    };
    const __m128i third = _mm_set1_epi16(static_cast<short>(43691));
    const __m128i low = _mm_srli_epi16(_mm_mulhi_epu16(_mm_packs_epi32(sums(p), sums(p + 16)), third), 1);
    const __m128i high = _mm_srli_epi16(_mm_mulhi_epu16(_mm_packs_epi32(sums(p + 32), sums(p + 48)), third), 1);
    return _mm_packus_epi16(low, high);
}

// Transposes 16 rows of 16 bytes: byte j of row i goes to byte i of row j. Four rounds
// of interleaving row k with row k + 8.
inline void transposeSixteen(__m128i rows[16]) {
    __m128i t[16];
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 8; ++k) {
            t[2 * k] = _mm_unpacklo_epi8(rows[k], rows[k + 8]);
            t[2 * k + 1] = _mm_unpackhi_epi8(rows[k], rows[k + 8]);
        }
        for (int k = 0; k < 8; ++k) {
            rows[2 * k] = _mm_unpacklo_epi8(t[k], t[k + 8]);
            rows[2 * k + 1] = _mm_unpackhi_epi8(t[k], t[k + 8]);
        }
    }
}

// Grey level of every cell, in tiles of 16 x 16 pixels: 16 grey levels of a buffer row at
// once, then the tile turned so that each column's 16 cells are written at once. Cell
// (x, y) is at x * 512 + y with y = 511 - r for buffer row r, so a column's cells for rows
// r0 + 15 down to r0 come in increasing flat index: the tile's rows are taken in that order.
void readGreyLevels(const BmpBuffer& composite, uint8_t* grey) {
    const uint8_t* px = composite.data() + kHeaderBytes; // first pixel, bottom-left
    for (int x0 = 0; x0 < kGridSide; x0 += kTile) {
        for (int r0 = 0; r0 < kGridSide; r0 += kTile) {
            __m128i rows[kTile];
            for (int m = 0; m < kTile; ++m)
                rows[m] = sixteenGreyLevels(px + static_cast<std::ptrdiff_t>(r0 + kTile - 1 - m) * kRowBytes + 4 * x0);
            transposeSixteen(rows);
            for (int k = 0; k < kTile; ++k)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(grey + (x0 + k) * kGridSide + (kGridSide - kTile - r0)),
                                 rows[k]);
        }
    }
}

// The seed regions, taken on composite itself and given back afterwards: the fill marks
// each byte it takes with 0, so that a later region does not take it again. Every taken byte
// but a region's seed held 255 when taken (the fill takes nothing else), and the seed's byte
// is kept in seedWas, so undoing the regions last to first restores every byte exactly.
// The destructor undoes them, so no exception leaves composite changed either.
class SeedFill {
public:
    SeedFill(BmpBuffer& composite, Scratch& s) : m_composite(composite), m_s(s) {
        m_s.seedBytes.clear();
        m_s.regionEnds.clear();
        m_s.seedWas.clear();
    }
    SeedFill(const SeedFill&) = delete;
    SeedFill& operator=(const SeedFill&) = delete;
    ~SeedFill() { restore(); }

    // Appends the region of seed p, as growSeedRegion takes it: p, then the taken positions.
    void take(int32_t p) {
        struct Positions {
            static int32_t entry(int64_t q) { return static_cast<int32_t>(q); } // below 2^21
            static int64_t position(int32_t q) { return q; }
        };
        m_s.seedWas.push_back(m_composite.at(p));
        m_s.seedBytes.push_back(p);
        m_s.regionEnds.push_back(static_cast<int32_t>(m_s.seedBytes.size()));
        fillFourNeighbours(m_composite.data(), m_composite.length(), p, kSeedSteps, m_s.seedBytes, Positions{});
        m_s.regionEnds.back() = static_cast<int32_t>(m_s.seedBytes.size());
    }

    void restore() {
        uint8_t* data = m_composite.data();
        for (std::size_t k = m_s.regionEnds.size(); k-- > 0;) {
            const std::size_t start = k == 0 ? 0 : static_cast<std::size_t>(m_s.regionEnds[k - 1]);
            const std::size_t end = static_cast<std::size_t>(m_s.regionEnds[k]);
            for (std::size_t n = start + 1; n < end; ++n)
                data[m_s.seedBytes[n] - 1] = 255;
            data[m_s.seedBytes[start] - 1] = m_s.seedWas[k];
        }
        m_s.regionEnds.clear();
    }

private:
    BmpBuffer& m_composite;
    Scratch& m_s;
};

// The 3 x 3 block of a cell, taken on the flat grid: the cell before (x, 0) is (x - 1, 511)
// and the cell after (x, 511) is (x + 1, 0).
//
//      i-513  i-1  i+511          (x-1,y-1) (x,y-1) (x+1,y-1)        0 3 6
//      i-512  i    i+512    =     (x-1,y)   (x,y)   (x+1,y)          1 4 7
//      i-511  i+1  i+513          (x-1,y+1) (x,y+1) (x+1,y+1)        2 5 8
//
// The right-hand numbers are the offsets' places in kBlock, in increasing flat index.
// Cells whose flat index falls outside 0..262,143 count as unlabelled and are not read.
constexpr int kBlock[9] = {-513, -512, -511, -1, 0, 1, 511, 512, 513};

// The block's one label: h > 0 when every label other than 0 in the block equals h,
// 0 when the block holds no label, -1 when it holds two different labels.
//
// Away from the grid's ends each column of the block is three neighbouring cells, taken as
// four lanes with the fourth cleared. h is the bitwise or of the nine labels: when all
// labels other than 0 are one label, that is the label (0 for none), and when two differ,
// the or differs from one of them. So the block holds one label (or none) exactly when
// every lane is 0 or h. No branch depends on the labels, which follow no pattern a
// predictor could learn.
template <class Label>
struct LanesOf;
template <>
struct LanesOf<int32_t> {
    typedef int32_t type __attribute__((vector_size(16)));
};
template <>
struct LanesOf<uint16_t> {
    typedef uint16_t type __attribute__((vector_size(8)));
};
template <class Label>
using Lanes = typename LanesOf<Label>::type;

template <class Label>
inline Lanes<Label> threeCells(const Label* first) {
    Lanes<Label> v;
    std::memcpy(&v, first, sizeof v);
    constexpr Label kAll = static_cast<Label>(~Label{0});
    return v & Lanes<Label>{kAll, kAll, kAll, 0};
}

// SSE4.1's horizontal minimum of eight 16-bit lanes (value in lane 0). Written as one
// instruction of assembly so that this file builds for every x86-64 processor; it runs
// only where the processor has it (kHasSse41).
inline __m128i minimumLane(__m128i v) {
    __m128i least;
    asm("phminposuw %1, %0" : "=x"(least) : "x"(v));
    return least;
}

const bool kHasSse41 = (__builtin_cpu_init(), __builtin_cpu_supports("sse4.1"));

// With kMinimum (16-bit labels; an unlabelled cell away from the grid's ends) the eight
// neighbours go into one vector. Their largest label M is the least of their complements;
// the least of their labels less one is the least label other than 0, less one, since a 0
// wraps round to 65,535. The block holds no label when M = 0, one label when that least
// is M - 1, two or more otherwise. A labelled cell (a seed in pass 254) takes the general
// form below. The minimum is one instruction where the or-and-compare form takes about
// thirty.
template <class Label, bool kMinimum>
inline int32_t blockLabel(const Label* label, int i) {
    if constexpr (kMinimum) {
        static_assert(std::is_same_v<Label, uint16_t>);
        if (i >= 513 && i + 514 < kGridCells && label[i] == 0) [[likely]] {
            const Label* l = label + i;
            // Columns x - 1 and x + 1 (their fourth lanes are i - 510 and i + 514, which
            // the cells above and below i replace).
            __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(l - 513)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l + 511)));
            v = _mm_insert_epi16(v, l[-1], 3);
            v = _mm_insert_epi16(v, l[1], 7);
            const int largest =
                0xFFFF - (_mm_cvtsi128_si32(minimumLane(_mm_xor_si128(v, _mm_set1_epi32(-1)))) & 0xFFFF);
            const int leastLessOne = _mm_cvtsi128_si32(minimumLane(_mm_sub_epi16(v, _mm_set1_epi16(1)))) & 0xFFFF;
            return largest == 0 ? 0 : (leastLessOne + 1 == largest ? largest : -1);
        }
    }
    if (i >= 513 && i + 514 < kGridCells) [[likely]] { // the fourth lane of i + 513 is i + 514
        const Label* l = label + i;
        const Lanes<Label> a = threeCells(l - 513);
        // The cell's own column cell by cell: the cell before it was often labelled a
        // moment ago, and one wide read over that fresh narrow write would wait for it.
        const Lanes<Label> b = {l[-1], l[0], l[1], 0};
        const Lanes<Label> c = threeCells(l + 511);
        const Lanes<Label> o = a | b | c;
        const auto h = static_cast<Label>(o[0] | o[1] | o[2]);
        const Lanes<Label> hs = {h, h, h, h};
        const auto fits = ((a == 0) | (a == hs)) & ((b == 0) | (b == hs)) & ((c == 0) | (c == hs));
        uint64_t bits[2] = {~uint64_t{0}, ~uint64_t{0}};
        std::memcpy(bits, &fits, sizeof fits);
        return (bits[0] & bits[1]) == ~uint64_t{0} ? static_cast<int32_t>(h) : -1;
    }
    int32_t h = 0;
    for (const int off : kBlock) {
        const int j = i + off;
        if (j < 0 || j >= kGridCells || label[j] == 0)
            continue;
        if (h == 0)
            h = label[j];
        else if (label[j] != h)
            return -1;
    }
    return h;
}

// One bit per cell, bit i + kMargin of the words, read also as little-endian bytes: set
// while the cell is unflagged, cleared when it is flagged. Kept as the complement of the
// flags so that a block's unflagged neighbours are its bits as read, with no inversion on
// the way to the loop over them, and in words rather than bytes so that flagging a cell
// does not make the compiler assume that any other memory may have changed.
// The margins before and after the grid are flagged for good, so a block's bits read
// with no bounds check, and a cell outside the grid is never queued.
constexpr int kMargin = 1024;
constexpr std::size_t kFlagWords = (kGridCells + 2 * kMargin) / 64;

inline void flag(uint64_t* unflagged, int i) {
    const int b = i + kMargin;
    unflagged[b >> 6] &= ~(uint64_t{1} << (b & 63));
}

inline bool isFlagged(const uint64_t* unflagged, int i) {
    const int b = i + kMargin;
    return ((unflagged[b >> 6] >> (b & 63)) & 1u) == 0;
}

// The unflagged bits of the block of cell i, column by column in bits 0..2, 16..18 and
// 32..34 (the place p of kBlock at bit p % 3 + 16 * (p / 3)); the other bits hold whatever
// lies beside them, for the caller to mask. The three columns' first cells lie 512 bits
// apart, a whole number of bytes, so each column's three bits are read from its own
// bytes, and one shift serves all three.
constexpr uint64_t kBlockBits = 0x0000'0007'0007'0007;
constexpr int kCentreBit = 17;
constexpr uint64_t kNeighbourBits = kBlockBits & ~(uint64_t{1} << kCentreBit);
inline uint64_t blockUnflagged(const uint64_t* unflagged, int i) {
    static_assert(std::endian::native == std::endian::little, "flag words are read as little-endian bytes");
    const auto b = static_cast<unsigned>(i - 513 + kMargin); // i >= 0, so b > 0
    const unsigned char* first = reinterpret_cast<const unsigned char*>(unflagged) + (b >> 3);
    uint16_t left, centre, right;
    std::memcpy(&left, first, sizeof left);
    std::memcpy(&centre, first + kGridSide / 8, sizeof centre);
    std::memcpy(&right, first + kGridSide / 4, sizeof right);
    const uint64_t columns = uint64_t{left} | uint64_t{centre} << 16 | uint64_t{right} << 32;
    return columns >> (b & 7);
}
// The cell at bit k of the block of cell i: column k / 16, row k % 16 of the block, whose
// first cell is i - 513. Computed rather than looked up, as the loop over the neighbours
// waits for it.
inline int blockCellAt(int i, int k) {
    return i - kGridSide - 1 + (k >> 4) * kGridSide + (k & 15);
}

// The cells due in the running pass: one bit per cell in dueNow, and one bit per word of
// dueNow in dueWords that is set whenever a bit of that word is set.
constexpr int kNowWords = kGridCells / 64;
constexpr int kSummaryWords = kNowWords / 64;

inline void markNow(uint64_t* dueNow, uint64_t* dueWords, int i) {
    dueNow[i >> 6] |= uint64_t{1} << (i & 63);
    dueWords[i >> 12] |= uint64_t{1} << ((i >> 6) & 63);
}

// The flooding, passes T = 254 .. -1, each over the cells in flat order, examining the
// cells whose level exceeds T; an examined cell whose block holds one label takes it and
// level 0. Changes take effect at once within a pass.
//
// Why only few examinations are needed, with the same result (an examination that changes
// nothing can be left out; what must be kept is every examination that changes something,
// at its place in the order, seeing the labels set before it):
//  1. Labels only appear, never change or vanish: an examined cell that is labelled sees
//     its own label in its block, so it can only take that same label again.
//  2. Examining a labelled cell changes at most its own level, and a level decides only
//     whether that same cell is examined, so it never alters any other examination.
//     A cell labelled by the flooding has level 0, which its later examinations rewrite.
//     A seed cell (level 255) is first examined in pass 254; if its block then holds only
//     its label its level becomes 0 and stays, otherwise its block holds a second label
//     for good (by 1) and its level stays 255. So each seed cell is examined once, in
//     pass 254 at its place, and never again, and the levels the flooding leaves are
//     known from the labels alone: 0 for a labelled cell but the seed cells kept at 255
//     (listed in keptSeeds), the grey level for an unlabelled one. The levels are written
//     once at the end from that; during the flooding only grey levels are read.
//  3. An unlabelled cell whose block holds no label is left as it is. Once its block holds
//     a label it holds one for good (by 1), so its next examination is final: it takes
//     the label, or the block holds two labels, now and at every later examination, and
//     the cell stays unlabelled to the end.
//  4. Its level is its grey level g until it is labelled, so that next examination is the
//     first (pass T, flat index) after the moment its block gained a label with g > T:
//       - gained in pass T by the labelling of cell i, with g > T: in pass T itself when
//         the cell comes after i, else in pass T - 1 (none when T = -1);
//       - with g <= T (or before the flooding, next to a seed): in pass g - 1.
//     Cells are queued for exactly that pass, once: a flag keeps them from being queued
//     twice (by 3 a second queueing could not move the examination). Every labelled cell
//     is flagged (the seeds before the flooding, the others when queued), so the flag
//     alone tells which neighbours of a newly labelled cell still wait for their
//     examination. In pass -1 a cell before i is flagged and not queued: there is no
//     later pass, and the scan has passed it.
//  5. Within a pass the queued cells are taken in increasing flat index from a bit set.
//     A labelling at i queues into the running pass only cells after i, so the pass
//     visits an increasing sequence of cells, and each examined cell sees every label
//     that the full pass would have set before reaching it, and no other.
// By induction over the passes and, within a pass, over the flat index, the labels and
// levels equal those of the full passes after every examination that changes something,
// and hence at the end. Each cell is examined at most once (seed cells once, in pass 254).
//
// seedCells lists every labelled cell (some maybe twice); grey holds the grey levels.
// Kept out of line: inlined into the caller it ran about 3 % slower, short of registers.
template <class Label, bool kMinimum>
__attribute__((noinline)) void flood(const uint8_t* grey, Label* label, const std::vector<int32_t>& seedCells, Scratch& s) {
    constexpr int kPasses = 256; // cells due in pass T wait in dueLater[T + 1]
    uint64_t* unflagged = s.unflagged.data();
    uint64_t* dueNow = s.dueNow.data();
    uint64_t* dueWords = s.dueWords.data();
    std::fill(s.unflagged.begin(), s.unflagged.end(), ~uint64_t{0});
    std::fill_n(s.unflagged.begin(), kMargin / 64, uint64_t{0});
    std::fill_n(s.unflagged.end() - kMargin / 64, kMargin / 64, uint64_t{0});
    std::fill(s.dueNow.begin(), s.dueNow.end(), uint64_t{0});
    std::fill(s.dueWords.begin(), s.dueWords.end(), uint64_t{0});
    s.dueLater.resize(kPasses);
    for (std::vector<int32_t>& due : s.dueLater)
        due.clear();
    std::vector<int32_t>* dueLater = s.dueLater.data();
    s.keptSeeds.clear();

    // Seed cells are examined in pass 254, their unlabelled neighbours in pass g - 1. All
    // seed cells are flagged first, so that no seed cell is queued as a neighbour.
    for (const int32_t c : seedCells)
        flag(unflagged, c);
    dueLater[255] = seedCells;
    for (const int32_t c : seedCells) {
        for (const int off : kBlock) {
            const int j = c + off;
            if (isFlagged(unflagged, j))
                continue;
            flag(unflagged, j);
            dueLater[grey[j]].push_back(j); // pass g - 1
        }
    }

    for (int T = 254; T >= -1; --T) {
        std::vector<int32_t>& starting = dueLater[T + 1];
        for (const int32_t i : starting)
            markNow(dueNow, dueWords, i);
        starting.clear();

        for (int sw = 0; sw < kSummaryWords; ++sw) {
            // A cell queued during the scan lies after the one examined: in the word being
            // examined, whose bits are held in a register and take it there, or in a later
            // word, whose bit is taken into the register of this summary word's bits or
            // set in dueWords for a later one. So the cells come in increasing order.
            uint64_t words = dueWords[sw];
            dueWords[sw] = 0;
            while (words != 0) {
                const int w = sw * 64 + std::countr_zero(words);
                words &= words - 1;
                // Down a column the next cell is often the one just queued below the one
                // examined; from the register it is found without waiting for a store to
                // dueNow and a load of it.
                uint64_t bits = dueNow[w];
                dueNow[w] = 0;
                while (bits != 0) {
                    const int i = w * 64 + std::countr_zero(bits);
                    bits &= bits - 1;
                    const int32_t h = blockLabel<Label, kMinimum>(label, i);
                    if (label[i] != 0) { // a seed cell in pass 254
                        if (h <= 0)
                            s.keptSeeds.push_back(i);
                        continue;
                    }
                    if (h <= 0)
                        continue; // two labels meet here: unlabelled for good
                    label[i] = static_cast<Label>(h);
                    // The neighbours not yet flagged, by their bits in blockUnflagged.
                    uint64_t open = blockUnflagged(unflagged, i) & kNeighbourBits;
                    while (open != 0) {
                        const int k = std::countr_zero(open);
                        open &= open - 1;
                        const int j = blockCellAt(i, k);
                        flag(unflagged, j);
                        const int g = grey[j];
                        if (g > T) {
                            if (k > kCentreBit) { // j > i
                                if (j >> 6 == w) {
                                    bits |= uint64_t{1} << (j & 63);
                                } else if (j >> 12 == sw) {
                                    dueNow[j >> 6] |= uint64_t{1} << (j & 63);
                                    words |= uint64_t{1} << ((j >> 6) & 63);
                                } else {
                                    markNow(dueNow, dueWords, j);
                                }
                            }
                            else if (T > -1)
                                dueLater[T].push_back(j); // pass T - 1
                        } else {
                            dueLater[g].push_back(j); // pass g - 1
                        }
                    }
                }
            }
        }
    }
}

// Seed regions, flooding, levels and painting with labels of type Label in label: the
// labels grid itself, or narrower ones that are then copied into it.
template <class Label>
void floodAndPaint(BmpBuffer& composite, const PositionList& viableSeeds, WatershedGrids& grids, Label* label) {
    Scratch& s = grids.scratch;
    // A cell in two regions keeps the later region's label.
    std::fill_n(label, kGridCells, Label{0});
    std::vector<int32_t>& seedCells = s.seedCells;
    seedCells.clear();
    {
        SeedFill fill(composite, s);
        for (std::size_t k = 0; k < viableSeeds.size(); ++k) {
            const std::size_t start = s.seedBytes.size();
            fill.take(viableSeeds[k]);
            for (std::size_t n = start; n < s.seedBytes.size(); ++n) {
                const int cell = cellOf(s.seedBytes[n]);
                label[cell] = static_cast<Label>(k + 1);
                seedCells.push_back(cell);
            }
        }
    }

    if constexpr (std::is_same_v<Label, uint16_t>) {
        if (kHasSse41 && grids.allowSse41)
            flood<Label, true>(s.grey.data(), label, seedCells, s);
        else
            flood<Label, false>(s.grey.data(), label, seedCells, s);
    } else {
        flood<Label, false>(s.grey.data(), label, seedCells, s);
    }

    // The levels, the labels when narrow ones were used, and the unlabelled cells in flat
    // order. Eight cells at a time, as most runs of eight are all labelled; within a run
    // with a 0 each cell is written to the slot past the list's end and kept there only
    // when unlabelled (hence the one slot more).
    int32_t* level = grids.levels.data();
    int32_t* labelOut = grids.labels.data();
    const uint8_t* grey = s.grey.data();
    s.unlabelled.resize(kGridCells + 1);
    int32_t* unlabelled = s.unlabelled.data();
    std::size_t nUnlabelled = 0;
    auto listUnlabelled = [&](int i) {
        for (int k = i; k < i + 8; ++k) {
            unlabelled[nUnlabelled] = k;
            nUnlabelled += label[k] == 0;
        }
    };
    if constexpr (std::is_same_v<Label, uint16_t>) {
        // Widened labels, and the grey level where the label is 0.
        const __m128i zero = _mm_setzero_si128();
        for (int i = 0; i < kGridCells; i += 8) {
            const __m128i labels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(label + i));
            const __m128i greys = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(grey + i)), zero);
            const __m128i unlabelledLanes = _mm_cmpeq_epi16(labels, zero);
            const __m128i levels = _mm_and_si128(greys, unlabelledLanes);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(labelOut + i), _mm_unpacklo_epi16(labels, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(labelOut + i + 4), _mm_unpackhi_epi16(labels, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(level + i), _mm_unpacklo_epi16(levels, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(level + i + 4), _mm_unpackhi_epi16(levels, zero));
            if (_mm_movemask_epi8(unlabelledLanes) != 0)
                listUnlabelled(i);
        }
    } else {
        for (int i = 0; i < kGridCells; ++i)
            level[i] = label[i] != 0 ? 0 : grey[i];
        for (int i = 0; i < kGridCells; i += 8) {
            bool any = false;
            for (int k = i; k < i + 8; ++k)
                any |= label[k] == 0;
            if (any)
                listUnlabelled(i);
        }
    }
    for (const int32_t c : s.keptSeeds)
        level[c] = 255;

    // Each pixel is painted or not on its own, so the order does not matter. Usually few
    // cells are left (the lines where regions meet) and are painted from the list; when
    // many are, painting in tiles keeps the buffer's rows in the cache.
    uint8_t* out = composite.data() + kHeaderBytes;
    auto paint = [out](int x, int y) {
        uint8_t* p = out + static_cast<std::ptrdiff_t>(kGridSide - 1 - y) * kRowBytes + 4 * x;
        p[0] = 255;
        p[1] = 255;
        p[2] = 255;
    };
    if (nUnlabelled < kGridCells / 8) {
        for (std::size_t n = 0; n < nUnlabelled; ++n)
            paint(unlabelled[n] / kGridSide, unlabelled[n] % kGridSide);
        return;
    }
    for (int y0 = 0; y0 < kGridSide; y0 += kTile)
        for (int x0 = 0; x0 < kGridSide; x0 += kTile)
            for (int y = y0; y < y0 + kTile; ++y)
                for (int x = x0; x < x0 + kTile; ++x)
                    if (label[x * kGridSide + y] == 0)
                        paint(x, y);
}

} // namespace

void watershed(BmpBuffer& composite, const PositionList& viableSeeds, WatershedGrids& grids) {
    if (composite.width() != kGridSide || composite.height() != kGridSide || composite.length() != kWorkingLength)
        throw std::invalid_argument("Watershed needs a 512 x 512 composite, got " + std::to_string(composite.width()) +
                                    " x " + std::to_string(composite.height()) + " (" +
                                    std::to_string(composite.length()) + " bytes)");
    if (grids.levels.size() != kGridCells || grids.labels.size() != kGridCells)
        throw std::invalid_argument("Watershed grids must hold 262144 cells, got " +
                                    std::to_string(grids.levels.size()) + " levels and " +
                                    std::to_string(grids.labels.size()) + " labels");
    for (std::size_t k = 0; k < viableSeeds.size(); ++k) {
        if (viableSeeds[k] < kFirstPixel || viableSeeds[k] > composite.length())
            throw std::invalid_argument("Watershed seed " + std::to_string(k) + " at position " +
                                        std::to_string(viableSeeds[k]) + " lies outside the pixel data (55.." +
                                        std::to_string(composite.length()) + ")");
    }

    Scratch& s = grids.scratch;
    s.grey.resize(kGridCells);
    s.unflagged.resize(kFlagWords);
    s.dueNow.resize(kNowWords);
    s.dueWords.resize(kSummaryWords);
    readGreyLevels(composite, s.grey.data());
    // Up to 65,535 regions the flooding works on 16-bit labels: half the memory to read
    // around each examined cell.
    if (viableSeeds.size() <= UINT16_MAX) {
        s.narrowLabels.resize(kGridCells);
        floodAndPaint(composite, viableSeeds, grids, s.narrowLabels.data());
    } else {
        floodAndPaint(composite, viableSeeds, grids, grids.labels.data());
    }
}

} // namespace uptake
