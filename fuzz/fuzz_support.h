// Shared pieces of the fuzz targets: the loaded filter, a reader that takes
// host settings from the front of an input, checks that abort (so libFuzzer
// records a finding), and the kernel's clean-state check run after every
// input.
#ifndef XWD_FUZZ_SUPPORT_H
#define XWD_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host.h"
#include "kernel_testing.h"

namespace fuzz {

// Aborts with a message: a broken invariant is a finding like a crash.
#define FUZZ_CHECK(cond, ...)                                                         \
    do {                                                                              \
        if (!(cond)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                        \
            std::fprintf(stderr, "\n");                                               \
            std::abort();                                                             \
        }                                                                             \
    } while (0)

// The filter library beside the fuzzer, loaded on first use.
inline const host::Filter& filter() { return host::sharedFilter(); }

// After every input the kernel holds no block and no palette, and nothing
// was released that was not live (a second free, a stray pointer).
inline void checkKernelClean(const char* what) {
    KernelBadFree bad[8];
    int32_t badFrees = kernelTestTakeBadFrees(bad, 8);
    for (int32_t i = 0; i < badFrees && i < 8; ++i)
        std::fprintf(stderr, "%s (%p) at %s:%d\n", kernelTestBadFreeText(bad[i].kind), bad[i].address, bad[i].tag,
                     bad[i].line);
    FUZZ_CHECK(badFrees == 0, "%s made %d bad frees", what, badFrees);
    KernelLiveBlock live[8];
    int32_t blocks = kernelTestListBlocks(live, 8);
    for (int32_t i = 0; i < blocks && i < 8; ++i)
        std::fprintf(stderr, "live block: %u bytes from %s:%d\n", live[i].bytes, live[i].tag, live[i].line);
    FUZZ_CHECK(blocks == 0, "%s left %d live blocks", what, blocks);
    int32_t palettes = kernelTestLivePalettes();
    FUZZ_CHECK(palettes == 0, "%s left %d live palettes", what, palettes);
}

// Takes fields from the front of the input; an exhausted input gives zeros.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
    const uint8_t* rest() const { return data_ + pos_; }
    size_t restSize() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// FNV-1a, to derive host behaviour from inputs that are plain files.
inline uint32_t hashBytes(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

inline uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The in-memory file of one fuzzer process; NUL-terminated UTF-16.
inline const std::u16string& memoryName(const char* name) {
    static std::u16string wide;
    wide = host::utf16(name);
    return wide;
}

inline const uint16_t* units(const std::u16string& s) { return reinterpret_cast<const uint16_t*>(s.c_str()); }

inline std::vector<uint8_t> readMemoryFile(const std::u16string& name) {
    int32_t size = kernelTestReadMemoryFile(units(name), nullptr, 0);
    std::vector<uint8_t> out(size > 0 ? static_cast<size_t>(size) : 0);
    if (size > 0) kernelTestReadMemoryFile(units(name), out.data(), static_cast<uint32_t>(size));
    return out;
}

}  // namespace fuzz

#endif  // XWD_FUZZ_SUPPORT_H
