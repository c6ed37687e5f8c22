#pragma once

namespace uptake {

// Keeps freed picture buffers in the process for the next picture. Every step works on
// whole 1 MB buffers; left to the C library's defaults each one would be a mapping of its
// own, handed back when freed and faulted in page by page at the next use, which costs
// more than the analysis itself. Programs call this once at start-up.
void keepPictureBuffers();

} // namespace uptake
