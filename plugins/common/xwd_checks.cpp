// What a plug-in checks before the filter reads a file. See xwd_checks.h.

#include "xwd_checks.h"

namespace xwdplugins {

namespace {

constexpr uint32_t kX11HeaderBytes = 100;
constexpr uint32_t kX10HeaderBytes = 40;

// Each byte is widened to 32 bits before its shift, so a first byte of 0x80 or more never reaches
// an int's sign bit. Bytes 0, 0, 0, 100 give 100.
uint32_t bigEndian32(const uint8_t* b) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

}  // namespace

bool hasXwdSignature(const uint8_t* bytes, size_t size) {
    if (size < 8) return false;
    const uint32_t headerSize = bigEndian32(bytes);
    const uint32_t fileVersion = bigEndian32(bytes + 4);
    return (fileVersion == 7 && headerSize >= kX11HeaderBytes) || (fileVersion == 6 && headerSize >= kX10HeaderBytes);
}

bool fileCanHoldPicture(const FilterInfo& info, uint64_t fileBytes) {
    // Widening both factors first keeps the product from wrapping at 32 bits. 1000 by 1000 pixels
    // need at least 125,000 bytes.
    const uint64_t pixels = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height);
    return pixels / 8 <= fileBytes && static_cast<uint64_t>(static_cast<uint32_t>(info.imageSize)) <= fileBytes;
}

}  // namespace xwdplugins
