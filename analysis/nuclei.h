#pragma once
// Nucleus search: areas of the blue display found by a 4-connected fill, sorted by size.
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/bmp_buffer.h"

namespace uptake {

using PositionList = std::vector<int32_t>; // positions in a BMP buffer

// Takes the 4-connected set of 255 bytes in the seed's byte lane out of the foreground
// (sets them to 0), breadth-first without recursion. Neighbours in the order: p + rowStep,
// p - 4, p + 4, p - rowStep, each bounded only on the side it moves towards, which from a
// seed in the pixel data is 54 < q < length (rows wrap: the pixel after a row's last is
// the next row's first). pixels is emptied, then receives position + 1
// of every taken byte but the seed's, in the order taken. Returns the area's size in
// pixels, the seed included. The seed's byte must be 255.
int64_t fillArea(BmpBuffer& work, int64_t seed, PositionList& pixels, int64_t rowStep = kRowBytes);

struct NucleusSearch {
    PositionList viableSeeds;                 // seed pixel position of each viable nucleus, buffer order
    // Pixel lists of each area but its seed (green-byte positions). The order within a list
    // is the search's own: the lists are read as sets.
    std::vector<PositionList> viablePixels;    // pixel list of each viable nucleus
    PositionList smallSeeds;               // seed pixel position of each small area
    std::vector<PositionList> smallPixels;  // pixel list of each small area
    int viableEstimate = 0;           // estimated number of viable nuclei
    int modalSize = 0;            // modal nucleus size (centre of the fullest 100-pixel bin)
    int64_t totalViableArea = 0;
};

// Two levels (every pixel with a blue byte other than 0 becomes white), then every area
// classified: excluded (n < min or n > max), small (min <= n < discrim), viable
// (discrim <= n <= max); then the modal bin and the count. On return every foreground
// pixel of work has blue 0, green and red 255.
NucleusSearch findNuclei(BmpBuffer& work, int64_t pixelOffset, int nucMin, int nucDiscrim, int nucMax);
// The same search on a copy of blue, made in work (whose memory is reused when it has
// blue's size), and the copy then recoloured as recolourSmallAreas and recolourViable
// recolour it: on return work and the result are exactly what those three calls leave
// on a copy of blue, and blue is unchanged. work must be another buffer than blue. Where
// the copy's red and green bytes of 255 lie only on its white pixels (as in a rendered
// blue display) the areas are recoloured from the search's pixel lists instead of by
// filling them again.
NucleusSearch findAndColourNuclei(const BmpBuffer& blue, BmpBuffer& work, int64_t pixelOffset, int nucMin,
                                  int nucDiscrim, int nucMax);

// Clears the red bytes of every small area (turns it lime) and the green bytes of every
// viable nucleus (turns it red), filling from each seed.
void recolourSmallAreas(BmpBuffer& work, const PositionList& smallSeeds);
void recolourViable(BmpBuffer& work, const PositionList& viableSeeds);


} // namespace uptake
