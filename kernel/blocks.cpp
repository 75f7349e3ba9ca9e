// Memory blocks and palettes. The kernel keeps a record of every live block
// (with its caller's tag and line) and palette, and of every release of one
// that is not live, which it then leaves alone.

#include "kernel_internal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace xwdkernel;

namespace {

struct BlockRecord {
    const char* tag;
    int32_t line;
    uint32_t bytes;
};

// Addresses released lately, so that a second release is told from a
// pointer the kernel never handed out. Bounded: the oldest drop out (a
// release of one of those still counts, as a block never handed out).
constexpr size_t kRecentReleases = 4096;
constexpr int32_t kBadFreesKept = 16;

struct Blocks {
    std::mutex lock;
    std::unordered_map<void*, BlockRecord> live;
    std::unordered_set<KernelPalette*> palettes;
    std::unordered_set<const void*> released;
    std::vector<const void*> releaseOrder;  // ring over `released`, oldest at nextRelease
    size_t nextRelease = 0;
    int32_t badFrees = 0;                   // since the last take
    KernelBadFree firstBadFrees[kBadFreesKept];
};

Blocks& blocks() {
    static Blocks instance;
    return instance;
}

// The caller holds b.lock for these three.
void rememberRelease(Blocks& b, const void* address) {
    if (!b.released.insert(address).second) return;
    if (b.releaseOrder.size() < kRecentReleases) {
        b.releaseOrder.push_back(address);
        return;
    }
    b.released.erase(b.releaseOrder[b.nextRelease]);
    b.releaseOrder[b.nextRelease] = address;
    b.nextRelease = (b.nextRelease + 1) % kRecentReleases;
}

// A new block or palette may sit where a released one was.
void forgetRelease(Blocks& b, const void* address) { b.released.erase(address); }

// A release of something that is not live: recorded, the memory untouched.
void recordBadFree(Blocks& b, const void* address, bool palette, int32_t line, const char* tag) {
    bool again = b.released.count(address) != 0;
    int32_t kind = palette ? (again ? KERNEL_BAD_FREE_RELEASED_PALETTE : KERNEL_BAD_FREE_UNKNOWN_PALETTE)
                           : (again ? KERNEL_BAD_FREE_RELEASED_BLOCK : KERNEL_BAD_FREE_UNKNOWN_BLOCK);
    if (b.badFrees < kBadFreesKept) b.firstBadFrees[b.badFrees] = KernelBadFree{tag, line, kind, address};
    if (b.badFrees < INT32_MAX) ++b.badFrees;
}

KernelPalette* newPalette(int32_t size) {
    KernelPalette* palette = static_cast<KernelPalette*>(std::calloc(1, sizeof(KernelPalette)));
    if (!palette) return nullptr;
    palette->size = size;
    Blocks& b = blocks();
    std::lock_guard<std::mutex> guard(b.lock);
    b.palettes.insert(palette);
    forgetRelease(b, palette);
    return palette;
}

uint8_t scaleToByte(uint32_t value, uint32_t maxValue) {
    return maxValue == 0 ? 0 : static_cast<uint8_t>((value * 255 + maxValue / 2) / maxValue);
}

KernelPaletteStore** storeSlot(HostBitmap* bitmap) {
    static_assert(sizeof(KernelPaletteStore*) <= sizeof(bitmap->hostOwned0), "store pointer fits");
    return reinterpret_cast<KernelPaletteStore**>(bitmap->hostOwned0);
}

}  // namespace

namespace xwdkernel {

int32_t liveBlockCount() {
    Blocks& b = blocks();
    std::lock_guard<std::mutex> guard(b.lock);
    return static_cast<int32_t>(b.live.size());
}

int32_t livePaletteCount() {
    Blocks& b = blocks();
    std::lock_guard<std::mutex> guard(b.lock);
    return static_cast<int32_t>(b.palettes.size());
}

int32_t listLiveBlocks(KernelLiveBlock* out, int32_t max) {
    Blocks& b = blocks();
    std::lock_guard<std::mutex> guard(b.lock);
    int32_t i = 0;
    for (const auto& entry : b.live) {
        if (out && i < max) out[i] = KernelLiveBlock{entry.second.tag, entry.second.line, entry.second.bytes};
        ++i;
    }
    return i;
}

int32_t takeBadFrees(KernelBadFree* out, int32_t max) {
    Blocks& b = blocks();
    std::lock_guard<std::mutex> guard(b.lock);
    int32_t count = b.badFrees;
    for (int32_t i = 0; out && i < max && i < count && i < kBadFreesKept; ++i) out[i] = b.firstBadFrees[i];
    b.badFrees = 0;
    return count;
}

}  // namespace xwdkernel

extern "C" void* XWD_CALL kernelAlloc(uint32_t count, uint32_t size, int32_t line, const char* tag) {
    uint64_t bytes = static_cast<uint64_t>(count) * size;
    if (allocationShouldFail(bytes)) return nullptr;
    if (bytes > UINT32_MAX || bytes > SIZE_MAX) return nullptr;
    // A zero-byte block is still a distinct live block.
    void* block = std::malloc(bytes == 0 ? 1 : static_cast<size_t>(bytes));
    if (!block) return nullptr;
    Blocks& b = blocks();
    std::lock_guard<std::mutex> guard(b.lock);
    b.live[block] = BlockRecord{tag, line, static_cast<uint32_t>(bytes)};
    forgetRelease(b, block);
    return block;
}

extern "C" void XWD_CALL kernelFree(void* block, int32_t line, const char* tag) {
    if (!block) return;
    Blocks& b = blocks();
    {
        std::lock_guard<std::mutex> guard(b.lock);
        // A block that is not live is not ours to release: it is recorded
        // for the tests and left alone.
        if (b.live.erase(block) == 0) {
            recordBadFree(b, block, false, line, tag);
            return;
        }
        rememberRelease(b, block);
    }
    std::free(block);
}

extern "C" void XWD_CALL kernelCopy(void* destination, const void* source, uint32_t count) {
    if (count) std::memmove(destination, source, count);
}

extern "C" void XWD_CALL kernelFill(void* destination, int32_t value, uint32_t count) {
    if (count) std::memset(destination, value, count);
}

// ---- Palettes -------------------------------------------------------------

extern "C" PaletteHandle XWD_CALL kernelGrayPalette(int32_t bitsPerPixel) {
    if (bitsPerPixel < 1 || bitsPerPixel > 8) return nullptr;
    int32_t size = 1 << bitsPerPixel;
    KernelPalette* palette = newPalette(size);
    if (!palette) return nullptr;
    for (int32_t i = 0; i < size; ++i) {
        uint8_t v = scaleToByte(static_cast<uint32_t>(i), static_cast<uint32_t>(size - 1));
        palette->colors[i] = ColorQuad{v, v, v, 0};
    }
    return palette;
}

// A fixed colour palette splits the index bits into red, green and blue
// fields, red highest (3-3-2 for 8 bits). One and two bits are grey.
extern "C" PaletteHandle XWD_CALL kernelFixedPalette(int32_t bitsPerPixel) {
    if (bitsPerPixel < 1 || bitsPerPixel > 8) return nullptr;
    if (bitsPerPixel <= 2) return kernelGrayPalette(bitsPerPixel);
    int32_t redBits = (bitsPerPixel + 2) / 3;
    int32_t greenBits = (bitsPerPixel - redBits + 1) / 2;
    int32_t blueBits = bitsPerPixel - redBits - greenBits;
    int32_t size = 1 << bitsPerPixel;
    KernelPalette* palette = newPalette(size);
    if (!palette) return nullptr;
    for (int32_t i = 0; i < size; ++i) {
        uint32_t r = static_cast<uint32_t>(i) >> (greenBits + blueBits);
        uint32_t g = (static_cast<uint32_t>(i) >> blueBits) & ((1u << greenBits) - 1);
        uint32_t b = static_cast<uint32_t>(i) & ((1u << blueBits) - 1);
        palette->colors[i] = ColorQuad{scaleToByte(b, (1u << blueBits) - 1),
                                       scaleToByte(g, (1u << greenBits) - 1),
                                       scaleToByte(r, (1u << redBits) - 1), 0};
    }
    return palette;
}

extern "C" PaletteHandle XWD_CALL kernelPaletteFromQuads(const ColorQuad* quads, int32_t count) {
    if (count < 0 || count > 256 || (count > 0 && !quads)) return nullptr;
    KernelPalette* palette = newPalette(count);
    if (!palette) return nullptr;
    if (count) std::memcpy(palette->colors, quads, sizeof(ColorQuad) * static_cast<size_t>(count));
    return palette;
}

extern "C" void XWD_CALL kernelFreePalette(PaletteHandle palette, int32_t line, const char* tag) {
    if (!palette) return;
    Blocks& b = blocks();
    {
        std::lock_guard<std::mutex> guard(b.lock);
        if (b.palettes.erase(palette) == 0) {
            recordBadFree(b, palette, true, line, tag);
            return;
        }
        rememberRelease(b, palette);
    }
    std::free(palette);
}

extern "C" void XWD_CALL kernelAttachPalette(HostBitmap* bitmap, PaletteHandle palette, int32_t count) {
    if (!bitmap) return;
    KernelPaletteStore* store = *storeSlot(bitmap);
    if (!store) return;
    std::memset(store, 0, sizeof(*store));
    store->attached = 1;
    store->count = count;
    if (palette) {
        store->size = palette->size;
        std::memcpy(store->colors, palette->colors, sizeof(ColorQuad) * static_cast<size_t>(palette->size));
    }
}

extern "C" int32_t XWD_CALL kernelPaletteSize(PaletteHandle palette) {
    return palette ? palette->size : 0;
}

extern "C" const ColorQuad* XWD_CALL kernelPaletteColors(PaletteHandle palette) {
    return palette ? palette->colors : nullptr;
}

extern "C" void XWD_CALL kernelSetPaletteStore(HostBitmap* bitmap, KernelPaletteStore* store) {
    if (bitmap) *storeSlot(bitmap) = store;
}
