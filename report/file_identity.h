#pragma once
// What identifies a picture file beyond its name: results record it so that a figure can be
// matched to the very bytes it came from, even after files were renamed or replaced.
#include <cstdint>
#include <string>

namespace uptake {

struct FileIdentity {
    uint64_t bytes = 0;
    std::string sha256; // lower-case hex, 64 characters
};

// Reads the whole file at path. Throws std::runtime_error naming path when it cannot be read.
FileIdentity fileIdentity(const std::string& path);

// data's bytes as lower-case hex, two digits a byte.
std::string lowerHex(const void* data, std::size_t size);

// The SHA-256 of data in lower-case hex.
std::string sha256Hex(const void* data, std::size_t size);

} // namespace uptake
