// Loads of 16-bit channels. See deep_channels.h.

#include "deep_channels.h"

#include "requests.h"
#include "text.h"

namespace host {

namespace {

// Decides whether a load may deliver 16-bit channels, and runs such a load. storedChannelBits
// reduces the widths that storedChannelWidths reads from the header to one number, which a caller
// can weigh before askDeepChannels rewrites the plan. loadDeepRows then makes the filter call
// itself. No state is kept here between calls.
const int64_t kTrueColor = 4, kDirectColor = 5;

// The bits of one mask, from its lowest set bit to its highest.
int32_t maskBits(int64_t mask) {
    // A zero mask has no lowest bit, and the division below would be by zero.
    if (mask <= 0) return 0;
    // Dividing by the lowest set bit shifts the mask down to bit 0: 0x3FF00000 / 0x100000 is
    // 0x3FF, which takes ten halvings, so 10 bits. Gaps inside a mask count as well.
    int64_t low = mask & -mask;
    int32_t bits = 0;
    for (int64_t m = mask / low; m; m >>= 1) ++bits;
    return bits;
}

}  // namespace

bool storedChannelWidths(const StoredHeader& header, int32_t bits[3]) {
    if (!header.isX11()) return false;
    const X11Fields& h = header.x11;
    if ((h.visualClass != kTrueColor && h.visualClass != kDirectColor) || h.pixmapDepth <= 8) return false;
    int64_t all = h.redMask | h.greenMask | h.blueMask;
    // With 24-bit pixels a mask of 0xFF000000 leaves 0xFF after the shift, so the standard widths
    // are used.
    if (all == 0 || (h.bitsPerPixel < 32 && (all >> h.bitsPerPixel) != 0)) {
        bool sixteen = h.pixmapDepth <= 16;
        bits[0] = bits[2] = sixteen ? 5 : 8;
        bits[1] = h.pixmapDepth == 15 ? 5 : sixteen ? 6 : 8;
        return true;
    }
    bits[0] = maskBits(h.redMask);
    bits[1] = maskBits(h.greenMask);
    bits[2] = maskBits(h.blueMask);
    return true;
}

int32_t storedChannelBits(const StoredHeader& header) {
    int32_t bits[3] = {0, 0, 0};
    if (!storedChannelWidths(header, bits)) return 0;
    int32_t widest = bits[0] > bits[1] ? bits[0] : bits[1];
    return widest > bits[2] ? widest : bits[2];
}

bool askDeepChannels(const Filter& filter, LoadPlan* plan) {
    if (!filter.loadDeep || plan->info.format != FLT_FORMAT_X11 || plan->info.bitsPerPixel <= 8) return false;
    // Worked out in 64 bits so that a wide picture cannot overflow, and rounded up to 4 bytes: 3
    // pixels of 48 bits give 175 / 32 * 4 = 20.
    int64_t rowBytes = (static_cast<int64_t>(plan->info.width) * FLT_DEEP_ROW_BITS + 31) / 32 * 4;
    // Refused before the first write, which keeps the plan as it was.
    if (rowBytes > INT32_MAX || rowBytes <= 0) return false;
    plan->channelBits = FLT_CHANNELS_16;
    plan->rowBits = FLT_DEEP_ROW_BITS;
    plan->rowBytes = static_cast<int32_t>(rowBytes);
    return true;
}

int32_t loadDeepRows(const Filter& filter, const std::string& path, HostBitmap* bitmap, RowCallback rowCallback,
                     void* context) {
    if (!filter.loadDeep) return FLT_ERR_BAD_FORMAT;
    std::u16string name;
    if (!utf16(path, &name)) return FLT_ERR_FILE_OPEN;
    FilterLoadRequest request =
        loadRequest(reinterpret_cast<const uint16_t*>(name.c_str()), bitmap, rowCallback, context);
    return filter.loadDeep(&request, FLT_CHANNELS_16);
}

}  // namespace host
