// The streaming load. See row_stream.h.

#include "row_stream.h"

#include "deep_channels.h"
#include "host.h"
#include "requests.h"
#include "stored_header.h"
#include "xwd_kernel.h"

#include <optional>

namespace host {

// Loads a picture row by row into a caller's target, after checking that the file can hold what
// its header claims. planLoad probes the file and planOf derives the row layout; streamLoad then
// passes the plan through checkPlan, sets up the bitmap and palette, and starts the load with
// receiveRow as its callback. receiveRow hands each row to the target and records in Stream why it
// stopped, and streamLoad turns that record and the load's status into one result.
LoadPlan planOf(const FilterInfo& info, int64_t fileBytes, bool xyBitmap) {
    LoadPlan plan;
    plan.info = info;
    plan.rowBits = rowBitsFromInfo(info);
    // Rows are padded to 32 bits, computed in 64 so a wide picture can't wrap: 10 pixels of 24
    // bits are 240 bits, 8 words, 32 bytes.
    int64_t rowBytes = (static_cast<int64_t>(info.width) * plan.rowBits + 31) / 32 * 4;
    // A row size that doesn't fit 32 bits becomes -1, which checkPlan refuses as not positive.
    plan.rowBytes = rowBytes > INT32_MAX || rowBytes < 0 ? -1 : static_cast<int32_t>(rowBytes);
    plan.fileBytes = fileBytes;
    plan.xyBitmap = xyBitmap;
    return plan;
}

namespace {

// Whether the file at `name` starts an X11 XYBitmap header.
bool readsAsXyBitmap(const std::u16string& name) {
    KernelFile file = kernelOpen(reinterpret_cast<const uint16_t*>(name.c_str()), KERNEL_OPEN_READ_FLAGS,
                                 KERNEL_OPEN_READ_MODE);
    if (file == -1) return false;
    uint8_t head[kX11HeaderBytes];
    int32_t got = kernelRead(file, head, sizeof head);
    kernelClose(file);
    StoredHeader header;
    // A short read passes on only the bytes that arrived; testing got > 0 first keeps a negative
    // result from becoming a huge size.
    return got > 0 && readStoredHeader(head, static_cast<size_t>(got), &header) && header.xyBitmap();
}

}  // namespace

int32_t planLoad(const Filter& filter, const std::string& path, int64_t fileBytes, LoadPlan* plan) {
    FilterInfo info = {};
    int32_t status = probe(filter, path, &info);
    // On failure the caller's plan is left untouched.
    if (status != FLT_SUCCESS) return status;
    if (info.width <= 0 || info.height <= 0) return FLT_ERR_BAD_FORMAT;
    // Only a size check needs the pixel format.
    bool xyBitmap = fileBytes >= 0 && readsAsXyBitmap(utf16(path));
    *plan = planOf(info, fileBytes, xyBitmap);
    return FLT_SUCCESS;
}

int32_t checkPlan(const LoadPlan& plan) {
    const FilterInfo& info = plan.info;
    if (info.width <= 0 || info.height <= 0 || plan.rowBytes <= 0) return FLT_ERR_BAD_FORMAT;
    // Refused before the rows' buffers are made, which a header claiming a
    // huge picture would make huge.
    if (plan.fileBytes < 0) return FLT_SUCCESS;  // of no known size: the load will tell
    // An XYBitmap is counted at one bit a pixel whatever the probe reports, and so is a depth that
    // isn't positive, so the size asked for stays a minimum.
    uint64_t bitsAPixel = plan.xyBitmap ? 1 : info.bitsPerPixel > 0 ? static_cast<uint64_t>(info.bitsPerPixel) : 1;
    uint64_t pixels = uint64_t(info.width) * uint64_t(info.height);  // below 2^62
    // Past 2^58 pixels no file holds the picture (and the sum below could
    // wrap, were rows not already at most 2 GiB).
    if (pixels > (uint64_t(1) << 58)) return FLT_ERR_FILE_READ;
    // Row padding and the header are left out, so this is a lower bound: 100 x 50 at 24 bits needs
    // 15000 bytes.
    uint64_t leastBytes = (pixels * bitsAPixel + 7) / 8;
    uint64_t imageBytes = static_cast<uint32_t>(info.imageSize);  // stored as unsigned 32 bits
    uint64_t fileBytes = static_cast<uint64_t>(plan.fileBytes);
    return fileBytes >= leastBytes && fileBytes >= imageBytes ? FLT_SUCCESS : FLT_ERR_FILE_READ;
}

namespace {

// What receiveRow and streamLoad share during one load, reached through the host context pointer.
struct Stream {
    const LoadPlan* plan;
    const RowTarget* target;
    KernelPaletteStore* palette = nullptr;
    std::optional<RowDecoder> decoder;  // made at the first row, once the palette is attached
    int32_t rows = 0;
    bool stopped = false;
    bool outOfOrder = false;
};

int32_t XWD_CALL receiveRow(void* hostContext, HostBitmap*, uint8_t* rowBuffer, int32_t, int32_t rowIndex, int32_t,
                            void*) {
    Stream& s = *static_cast<Stream*>(hostContext);
    // rows is both the count delivered and the next index expected, so a repeated, skipped or
    // surplus row ends the load here.
    if (rowIndex != s.rows || rowIndex >= s.plan->info.height) {
        s.outOfOrder = true;
        return FLT_ERR_BAD_FORMAT;
    }
    if (!s.decoder) {
        s.decoder.emplace(s.plan->rowBits, s.plan->info.bitsPerPixel, *s.palette);
        // begin is optional and runs once, before the first row; a load that delivers no row never
        // calls it.
        if (s.target->begin && !s.target->begin(s.target->context, *s.decoder)) {
            s.stopped = true;
            return kStopped;
        }
    }
    // A row the target refuses isn't counted, since rows goes up only after this succeeds.
    if (!s.target->row(s.target->context, rowIndex, rowBuffer, *s.decoder)) {
        s.stopped = true;
        return kStopped;
    }
    ++s.rows;
    return 1;
}

}  // namespace

StreamResult streamLoad(const Filter& filter, const std::string& path, const LoadPlan& plan, const RowTarget& target,
                        KernelPaletteStore* palette) {
    StreamResult result;
    result.status = checkPlan(plan);
    if (result.status != FLT_SUCCESS) return result;
    Stream s;
    s.plan = &plan;
    s.target = &target;
    KernelPaletteStore own = {};
    // Without a caller's palette a local one serves for the length of the load. Either is reset
    // first, so no colours remain from an earlier use.
    s.palette = palette ? palette : &own;
    *s.palette = KernelPaletteStore();
    HostBitmap bitmap = bitmapRecord(plan.info.width, plan.info.height, plan.rowBits, plan.rowBytes);
    kernelSetPaletteStore(&bitmap, s.palette);
    int32_t status = plan.channelBits == FLT_CHANNELS_16 ? loadDeepRows(filter, path, &bitmap, receiveRow, &s)
                                                         : loadRows(filter, path, &bitmap, receiveRow, &s);
    result.rows = s.rows;
    // The callback's own flags come before the returned status, because they tell a target's stop
    // from a row out of order. A kStopped status with neither flag set becomes a format error, so
    // callers see kStopped only when their target asked for it. A load that reports success after
    // 40 of 100 rows ends as a read error.
    if (s.stopped) result.status = kStopped;
    else if (s.outOfOrder) result.status = FLT_ERR_BAD_FORMAT;
    else if (status != FLT_SUCCESS) result.status = status == kStopped ? FLT_ERR_BAD_FORMAT : status;
    else if (s.rows != plan.info.height) result.status = FLT_ERR_FILE_READ;
    return result;
}

}  // namespace host
