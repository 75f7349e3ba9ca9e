// The kernel's own promises: a kernelFree or kernelFreePalette of something
// that is not live is recorded with the caller's tag and line and the memory
// left alone; a write the operating system refuses is a short write of the
// kernelWrite that gave it, never a loss at kernelClose.
#include "test_support.h"

#include <cstring>
#include <filesystem>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace xwdtest;

namespace {

class KernelOracle : public KernelClean {};

const char kTag[] = ".\\tests\\kernel_test";

struct BadFreeCase {
    const char* what;
    void (*misuse)();  // makes exactly one bad free at line 100
    int32_t kind;
};

void blockTwice() {
    void* block = kernelAlloc(4, 8, 10, kTag);
    kernelFree(block, 11, kTag);
    kernelFree(block, 100, kTag);
}

void strayBlock() {
    static uint8_t notFromTheKernel[16];
    std::memset(notFromTheKernel, 0x5A, sizeof notFromTheKernel);
    kernelFree(notFromTheKernel, 100, kTag);
    for (uint8_t byte : notFromTheKernel) ASSERT_EQ(byte, 0x5A);  // untouched
}

void paletteTwice() {
    PaletteHandle palette = kernelGrayPalette(8);
    kernelFreePalette(palette, 11, kTag);
    kernelFreePalette(palette, 100, kTag);
}

void paletteAsBlock() {
    PaletteHandle palette = kernelGrayPalette(4);
    kernelFree(palette, 100, kTag);
    EXPECT_EQ(kernelPaletteSize(palette), 16);  // still live and whole
    kernelFreePalette(palette, 12, kTag);
}

void blockAsPalette() {
    void* block = kernelAlloc(1, 2000, 10, kTag);
    kernelFreePalette(static_cast<PaletteHandle>(block), 100, kTag);
    EXPECT_EQ(kernelTestLiveBlocks(), 1);
    kernelFree(block, 12, kTag);
}

void paletteFreedAsBlockTwice() {
    PaletteHandle palette = kernelFixedPalette(8);
    kernelFreePalette(palette, 11, kTag);
    kernelFree(palette, 100, kTag);
}

TEST_F(KernelOracle, RecordsEachBadFreeWithItsCallerAndKind) {
    const BadFreeCase cases[] = {
        {"block freed twice", blockTwice, KERNEL_BAD_FREE_RELEASED_BLOCK},
        {"block never handed out", strayBlock, KERNEL_BAD_FREE_UNKNOWN_BLOCK},
        {"palette freed twice", paletteTwice, KERNEL_BAD_FREE_RELEASED_PALETTE},
        {"live palette through kernelFree", paletteAsBlock, KERNEL_BAD_FREE_UNKNOWN_BLOCK},
        {"live block through kernelFreePalette", blockAsPalette, KERNEL_BAD_FREE_UNKNOWN_PALETTE},
        {"released palette through kernelFree", paletteFreedAsBlockTwice, KERNEL_BAD_FREE_RELEASED_BLOCK},
    };
    for (const BadFreeCase& c : cases) {
        c.misuse();
        KernelBadFree bad[2];
        std::memset(bad, 0, sizeof bad);
        ASSERT_EQ(kernelTestTakeBadFrees(bad, 2), 1) << c.what;
        EXPECT_EQ(bad[0].kind, c.kind) << c.what;
        EXPECT_EQ(bad[0].line, 100) << c.what;
        EXPECT_STREQ(bad[0].tag, kTag) << c.what;
        EXPECT_EQ(kernelTestLiveBlocks(), 0) << c.what;
        EXPECT_EQ(kernelTestLivePalettes(), 0) << c.what;
    }
}

TEST_F(KernelOracle, RecordOutlivesResetUntilTakenAndCountsPastWhatItKeeps) {
    static uint8_t stray[8];
    for (int i = 0; i < 40; ++i) kernelFree(stray, 100 + i, kTag);
    kernelTestReset();  // clears faults, not the record
    KernelBadFree bad[64];
    EXPECT_EQ(kernelTestTakeBadFrees(bad, 64), 40);
    EXPECT_EQ(bad[15].line, 115);  // the first sixteen are kept, in order
    EXPECT_EQ(kernelTestTakeBadFrees(nullptr, 0), 0);

    // A good release, and a new block that may reuse the released address,
    // make no record.
    for (int i = 0; i < 100; ++i) {
        void* block = kernelAlloc(1, 64, 10, kTag);
        kernelFree(block, 11, kTag);
    }
    EXPECT_EQ(kernelTestTakeBadFrees(nullptr, 0), 0);
}

#if !defined(_WIN32)
// ---- Writes the system refuses ----------------------------------------------
//
// A child process lowers its file-size limit (ignoring SIGXFSZ, so a write
// past the limit fails with EFBIG instead of ending the process), does its
// writes and sends back what each call returned.

constexpr uint32_t kFileSizeLimit = 100 * 1024;

// Runs `work` in a child under the limit (0 = none); returns the int32
// results it wrote to its pipe, or fails the test when the child died.
template <typename Work>
std::vector<int32_t> inChildUnderLimit(uint32_t limit, Work work) {
    int results[2];
    EXPECT_EQ(pipe(results), 0);
    pid_t child = fork();
    if (child == 0) {
        close(results[0]);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit cap;
        getrlimit(RLIMIT_FSIZE, &cap);
        if (limit) cap.rlim_cur = limit;
        if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(2);
        std::vector<int32_t> out = work();
        ssize_t bytes = static_cast<ssize_t>(out.size() * sizeof(int32_t));
        _exit(write(results[1], out.data(), static_cast<size_t>(bytes)) == bytes ? 0 : 3);
    }
    close(results[1]);
    std::vector<int32_t> got;
    int32_t value = 0;
    while (read(results[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) got.push_back(value);
    close(results[0]);
    int how = 0;
    EXPECT_EQ(waitpid(child, &how, 0), child);
    EXPECT_TRUE(WIFEXITED(how) && WEXITSTATUS(how) == 0) << "child ended with " << how;
    return got;
}

class KernelWrites : public KernelClean {};

// Each kernelWrite returns what reached the file, the file holds exactly the
// bytes the calls reported, and a write back below the limit still goes.
TEST_F(KernelWrites, WritePastTheFileSizeLimitIsShortInThatCall) {
    std::string path = tempPath("limit.bin");
    std::filesystem::remove(path);
    std::u16string name = wide(path);
    std::vector<int32_t> got = inChildUnderLimit(kFileSizeLimit, [&] {
        static uint8_t bytes[60000];
        std::vector<int32_t> out;
        KernelFile file = kernelOpen(reinterpret_cast<const uint16_t*>(name.c_str()), KERNEL_OPEN_SAVE_FLAGS,
                                     KERNEL_OPEN_SAVE_MODE);
        out.push_back(file == -1 ? -1 : 0);
        for (uint32_t size : {1000u, 50000u, 60000u, 10u}) out.push_back(kernelWrite(file, bytes, size));
        kernelSeek(file, 10, 0);
        out.push_back(kernelWrite(file, bytes, 20));
        kernelClose(file);
        return out;
    });
    EXPECT_EQ(got, (std::vector<int32_t>{0, 1000, 50000, static_cast<int32_t>(kFileSizeLimit) - 51000, 0, 20}));
    EXPECT_EQ(std::filesystem::file_size(path), kFileSizeLimit);
}

// A save that runs into the file-size limit or a full device fails with
// FLT_ERR_FILE_WRITE, never with success and a cut file.
TEST_F(KernelWrites, SaveThatCannotBeWrittenFailsWithWriteError) {
    struct Case {
        const char* what;
        std::string path;
        uint32_t limit;
    };
    const Case cases[] = {
        {"file-size limit (EFBIG)", tempPath("limit.xwd"), kFileSizeLimit},
        {"full device (ENOSPC)", "/dev/full", 0},
    };
    host::Image image;
    image.allocate(1024, 160, 8);  // 160 KiB of rows: past the limit, yet small enough to be held whole
    image.palette.size = 256;
    filter();  // loaded before the fork
    for (const Case& c : cases) {
        if (c.path != "/dev/full") std::filesystem::remove(c.path);
        else if (access("/dev/full", W_OK) != 0) continue;
        std::vector<int32_t> got = inChildUnderLimit(c.limit, [&] {
            return std::vector<int32_t>{host::save(filter(), c.path, image, 8, FLT_FORMAT_X11)};
        });
        EXPECT_EQ(got, std::vector<int32_t>{FLT_ERR_FILE_WRITE}) << c.what;
    }
    EXPECT_EQ(std::filesystem::file_size(cases[0].path), kFileSizeLimit);
}

// kernelClose has no result; a close the system refuses is counted.
TEST_F(KernelWrites, FailedCloseIsCounted) {
    std::string path = tempPath("close.bin");
    std::u16string name = wide(path);
    int probe = open("/dev/null", O_RDONLY);  // the lowest free descriptor, which kernelOpen takes next
    ASSERT_GE(probe, 0);
    close(probe);
    KernelFile file = kernelOpen(reinterpret_cast<const uint16_t*>(name.c_str()), KERNEL_OPEN_SAVE_FLAGS,
                                 KERNEL_OPEN_SAVE_MODE);
    ASSERT_NE(file, -1);
    ASSERT_EQ(kernelWrite(file, "xwd", 3), 3);
    ASSERT_EQ(close(probe), 0);  // the kernel's descriptor, closed behind its back
    kernelClose(file);
    KernelFileCounts counts;
    kernelTestFileCounts(&counts);
    EXPECT_EQ(counts.closes, 1);
    EXPECT_EQ(counts.closeFailures, 1);
    EXPECT_EQ(readFile(path), (Bytes{'x', 'w', 'd'}));  // written when the call returned
}
#endif

}  // namespace
