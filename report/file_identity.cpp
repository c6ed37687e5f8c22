/*
 * Computes SHA-256 digests with Nettle and writes them as lower-case hex. fileIdentity streams a
 * file in 64 KiB blocks into one hash context, counting the bytes as it goes. It turns a failure
 * to open or read the file into std::runtime_error naming the path. sha256Hex hashes a buffer in
 * memory the same way, and both hand the 32-byte digest to lowerHex.
 */
#include "report/file_identity.h"

#include <nettle/sha2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace uptake {

std::string lowerHex(const void* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        // The high nibble comes first, so byte 0x3c gives "3c".
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::string sha256Hex(const void* data, std::size_t size) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, size, static_cast<const uint8_t*>(data));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return lowerHex(digest, sizeof digest);
}

FileIdentity fileIdentity(const std::string& path) {
    // Using fclose as the unique_ptr's deleter closes the file on every exit, including the throws
    // below.
    const std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    sha256_ctx ctx;
    sha256_init(&ctx);
    FileIdentity id;
    std::vector<uint8_t> buf(1 << 16);
    std::size_t n;
    // fread returns 0 both at end of file and on error. The ferror test after the loop tells the
    // two apart, so a read error is not taken for a short file.
    while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) {
        sha256_update(&ctx, n, buf.data());
        id.bytes += n;
    }
    if (std::ferror(f.get()))
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    id.sha256 = lowerHex(digest, sizeof digest);
    return id;
}

} // namespace uptake
