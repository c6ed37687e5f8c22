#pragma once
// The 4-neighbour fill over the bytes of a BMP buffer: the nucleus search's areas
// (analysis/nuclei.cpp) and the watershed's seed regions (watershed/watershed.cpp) are
// both this one breadth-first walk, each with its own step order and list entries.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pipeline/bmp_buffer.h"

namespace uptake {

// The four steps from a position to its neighbours, examined in this order.
using FillSteps = std::array<int64_t, 4>;

namespace fill_detail {

// One step with its bound: q = p + step may be taken when (uint64_t)(p + shift) < span.
//
// Every position examined lies in 1..length (the seed by the caller's word, every other
// one by the bounds), so a step forward lands on q >= 2 and a step backward (or of 0) on
// q < length: each can cross only the bound it moves towards. That bound is then one
// unsigned comparison, (q - low) < (length - low) with low 0 forward and kFirstPixel
// backward, a negative q - low counting as too large.
struct Step {
    int64_t step;
    int64_t shift;
    uint64_t span;
};

inline Step boundedStep(int64_t step, int64_t length) {
    const int64_t low = step > 0 ? 0 : kFirstPixel;
    // A buffer of no more than kFirstPixel bytes has no byte a step backward may take.
    const int64_t span = length > low ? length - low : 0;
    return Step{step, step - low, static_cast<uint64_t>(span)};
}

// Forced inline: four of these per examined position are the whole inner loop, and the
// compiler's own estimate keeps them out of line in larger callers.
template <class Entry, class Codec>
[[gnu::always_inline]] inline void take(uint8_t* data, int64_t p, const Step& s, std::vector<Entry>& list,
                                        const Codec& codec) {
    const int64_t q = p + s.step;
    if (static_cast<uint64_t>(p + s.shift) < s.span && data[q - 1] == 255) {
        data[q - 1] = 0;
        list.push_back(codec.entry(q));
    }
}

} // namespace fill_detail

// Takes every byte of 255 reachable from seed by the four steps and sets it to 0,
// breadth-first, without recursion and without memory of its own: the caller's list is
// the queue and the result at once.
//
//   data is a buffer's data() and length its length: data[q - 1] is the byte at 1-based
//   position q. The caller keeps 1 <= seed <= length.
//   The seed's byte becomes 0 whatever it held, and the seed is examined first.
//   A step is bounded only on the side it moves towards: a step > 0 takes q < length, a
//   step <= 0 takes q > kHeaderBytes. From a seed in the pixel data (55..length) every
//   taken q therefore lies in kHeaderBytes < q < length. Rows are not bounded: a step of
//   4 past a row's last pixel lands on the next buffer row's first.
//   Each taken position q is appended to list as codec.entry(q), in the order taken;
//   codec.position(codec.entry(q)) must give q back. Entries already in list are kept
//   and never examined; the new ones are examined front to back, after the seed. Taking
//   a byte sets it to 0, so every position is appended at most once and this one pass is
//   exactly the wave-by-wave breadth-first order.
//
// Returns the number of positions appended (the seed is never appended by the fill).
// No allocation happens when list already has the capacity.
template <class Entry, class Codec>
inline std::size_t fillFourNeighbours(uint8_t* data, int64_t length, int64_t seed, const FillSteps& steps,
                                      std::vector<Entry>& list, const Codec& codec) {
    using fill_detail::take;
    const fill_detail::Step a = fill_detail::boundedStep(steps[0], length);
    const fill_detail::Step b = fill_detail::boundedStep(steps[1], length);
    const fill_detail::Step c = fill_detail::boundedStep(steps[2], length);
    const fill_detail::Step d = fill_detail::boundedStep(steps[3], length);
    const std::size_t start = list.size();
    data[seed - 1] = 0;
    // The seed, then the list's new entries front to back.
    int64_t p = seed;
    for (std::size_t next = start;; ++next) {
        take(data, p, a, list, codec);
        take(data, p, b, list, codec);
        take(data, p, c, list, codec);
        take(data, p, d, list, codec);
        if (next == list.size())
            break;
        p = codec.position(list[next]);
    }
    return list.size() - start;
}

} // namespace uptake
