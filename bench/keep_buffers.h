#pragma once
// The allocator setting both programs make in main(), so the benchmarks time what users
// get: freed picture buffers stay in the process for the next picture.
#include <malloc.h>

namespace uptake::bench {

inline void keepPictureBuffers() {
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

} // namespace uptake::bench
