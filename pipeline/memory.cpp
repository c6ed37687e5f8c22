#include "pipeline/memory.h"

#include <malloc.h>

namespace uptake {

void keepPictureBuffers() {
    // Buffers up to 16 MB (a working-size image is 1 MB) come from the heap instead of
    // their own mappings, and up to 64 MB of free heap stays mapped.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

} // namespace uptake
