// SPDX-License-Identifier: Apache-2.0
#include "platform/FileDigest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace tarnflow {

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Each byte becomes two lower-case digits, the high four bits first: 0xA5 gives "a5".
std::string Hex(const unsigned char* bytes, unsigned length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned k = 0; k < length; ++k) {
        hex += kDigits[bytes[k] >> 4];
        hex += kDigits[bytes[k] & 0x0F];
    }
    return hex;
}

// The digest's length comes from OpenSSL; SHA-256 gives 32 bytes, so 64 hex digits. A failed final
// step gives no value.
std::optional<std::string> Finish(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1) {
        return std::nullopt;
    }
    return Hex(digest, length);
}

}  // namespace

std::string Sha256Hex(const uint8_t* bytes, size_t length) {
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes, length) != 1) {
        // Any OpenSSL failure gives an empty string rather than a digest.
        return "";
    }
    return Finish(context.get()).value_or("");
}

FileDigest DigestFile(const std::string& path) {
    FileDigest result;
    // O_NONBLOCK keeps open() from waiting for a writer on a FIFO; fstat() below then turns away
    // anything that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return result;
    }
    struct stat info {};
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && context &&
              EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    if (ok) {
        // The size comes from fstat() before the read, so it is set even if reading fails later.
        result.size = static_cast<uint64_t>(info.st_size);
        std::vector<uint8_t> chunk(1 << 16);
        for (;;) {
            const ssize_t got = ::read(fd, chunk.data(), chunk.size());
            if (got == 0) {
                break;
            }
            // A read interrupted by a signal is retried; any other error abandons the digest.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 || EVP_DigestUpdate(context.get(), chunk.data(), got) != 1) {
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    // sha256 is filled only when every read and update succeeded; otherwise it stays empty.
    if (ok) {
        result.sha256 = Finish(context.get());
    }
    return result;
}

}  // namespace tarnflow
