#pragma once
// Everything the program does with one picture, from its bytes to the composite file:
// shared by the fuzz target and the robustness test so that both exercise one path.
#include <cstdint>
#include <span>
#include <string>

#include "analysis/figures.h"

namespace uptake::fuzz {

struct PipelineRun {
    bool decoded = false;   // the bytes decoded into a 512 x 512 working picture
    std::string refusal;    // the PictureError message when they did not
    std::string floatError; // the message of a FloatError that ended the chain, if any
    Figures figures;        // the figures the analysis wrote
    std::size_t viableNuclei = 0;
};

// Decodes bytes with loadPictureFromBytes (name stands for them in messages) and, when
// they decode, runs the whole analysis with "Look for nuclei" and "Blacken in Red" on,
// the watershed on a copy of the composite, the snapshot and the composite file
// "No0.bmp" in folder (which must exist; the file is removed again).
// A refusal must be a PictureError naming name; a FloatError of the per-cell figures is
// the program's own outcome and is returned. Anything else that goes wrong (another
// exception, a picture of the wrong size, two loads of the same bytes that differ, a
// composite file that does not match) throws
// std::logic_error, and memory faults are left for the sanitizers to catch.
PipelineRun runWholePipeline(std::span<const uint8_t> bytes, const std::string& name, const std::string& folder);

} // namespace uptake::fuzz
