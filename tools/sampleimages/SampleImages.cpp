// SPDX-License-Identifier: Apache-2.0
#include "sampleimages/SampleImages.h"

#include <cstdio>
#include <filesystem>

namespace tarnflow::sample {

namespace {

constexpr uint8_t kRetrySignature[8] = {0x01, 0x12, 0x73, 0x80, 0x40, 0x67, 0x24, 0x01};
constexpr size_t kWindow = 0x20000;

// Stores value least significant byte first in bytes[at] to bytes[at+3]; the caller keeps at+4
// within the vector.
void PutLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

// The same size and seed always give the same bytes. Each byte is the top 8 bits of a 32-bit
// state, started from the seed and stepped by three shift-xor steps.
std::vector<uint8_t> ImageBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 0x9E3779B9u;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state >> 24);
    }
    // Only the starts of 1024-byte blocks are checked, and flipping the first byte of a match is
    // enough to break the signature. A block start with fewer than 8 bytes left is not checked.
    for (size_t block = 0; block + 8 <= size; block += 1024) {
        if (std::equal(kRetrySignature, kRetrySignature + 8, bytes.begin() + block)) {
            bytes[block] ^= 0xFF;
        }
    }
    return bytes;
}

std::vector<uint8_t> PhoneCodeImage(size_t size, uint32_t startAddress, uint32_t seed,
                                    uint32_t version) {
    std::vector<uint8_t> bytes = ImageBytes(size, seed);
    // With size 1024 the marker sits at 987 to 989, the version at 1004 to 1007 and the start
    // address at 1008 to 1011, leaving the last 12 bytes random.
    bytes[size - 37] = 0xFF;
    bytes[size - 36] = 0x1D;
    bytes[size - 35] = 0x00;
    PutLe32(bytes, size - 20, version);
    PutLe32(bytes, size - 16, startAddress);
    return bytes;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // An empty vector may hold no buffer at all, which fwrite must not be given.
    const bool ok =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose runs even after a short write, and a failed close counts as a failure too.
    return std::fclose(file) == 0 && ok;
}

bool WriteSampleSet(const std::string& folder, size_t codeSize, SampleSet& paths) {
    std::error_code error;
    // A failure to create the folder is not reported here; it shows up as the first WriteFile
    // failing.
    std::filesystem::create_directories(folder, error);
    // Rounds up to whole 0x20000-byte windows, at least one. For example, 132096 bytes need 2
    // windows (256 KiB), and 0 gives 128 KiB.
    const size_t size = std::max<size_t>((codeSize + kWindow - 1) / kWindow, 1) * kWindow;
    const auto code = PhoneCodeImage(size, 0x8000, 1);
    // The old image differs in windows 1 and 3 (window 0 of a one-window image): runs for
    // compare mode.
    auto old = code;
    // For example, 512 KiB changes windows 1 and 3, 384 KiB only window 1 (window 3 would start at
    // the end), and 128 KiB window 0. Each change is to byte 100 of its window.
    for (size_t window = size > kWindow ? 1 : 0; window * kWindow < size; window += 2) {
        old[window * kWindow + 100] ^= 0x5A;
    }
    paths.code = folder + "/phone-code.bin";
    paths.codeOld = folder + "/phone-code-old.bin";
    paths.font = folder + "/phone-font.bin";
    paths.vpxBoot = folder + "/vpx-boot.bin";
    paths.vpxCode = folder + "/vpx-code.bin";
    paths.vpxFont = folder + "/vpx-font.bin";
    paths.vpxContents = folder + "/vpx-contents.rbin";
    paths.vpxLfs = folder + "/vpx-lfs.lfs";
    paths.vpxFactoryFs = folder + "/vpx-factoryfs.ffs";
    // && stops at the first failed write, so later files are not written, though paths already
    // holds all nine names.
    return WriteFile(paths.code, code) && WriteFile(paths.codeOld, old) &&
           WriteFile(paths.font, ImageBytes(16 * 1024, 2)) &&
           WriteFile(paths.vpxBoot, ImageBytes(8 * 1024, 3)) &&
           WriteFile(paths.vpxCode, ImageBytes(24 * 1024, 4)) &&
           WriteFile(paths.vpxFont, ImageBytes(8 * 1024, 5)) &&
           // Not whole blocks: the loader pads them with 0xFF.
           WriteFile(paths.vpxContents, ImageBytes(10 * 1024 + 300, 6)) &&
           WriteFile(paths.vpxLfs, ImageBytes(12 * 1024, 7)) &&
           WriteFile(paths.vpxFactoryFs, ImageBytes(6 * 1024 + 1, 8));
}

}  // namespace tarnflow::sample
