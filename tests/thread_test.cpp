// Concurrent use: eight threads load, save and reload different files at
// the same time, many rounds each, and every result must equal the one the
// same job gives on a single thread. Run under ThreadSanitizer by
// scripts/suites/40-sanitizers.sh; in the plain build it still checks that
// the results do not depend on what the other threads do.

#include <algorithm>
#include <filesystem>
#include <thread>

#include "test_support.h"

using namespace xwdtest;

namespace {

// The tables in jobs() hold one entry per thread, so raising this means extending both of them.
const int kThreads = 8;
const int kRounds = 25;

// The work of one thread. Each job has its own output path, so no two threads write the same file.
struct Job {
    std::string input;
    int32_t bits;
    int32_t formatCode;
    std::string output;
};

struct Result {
    int32_t loadStatus = 0;
    host::Image loaded;
    int32_t saveStatus = 0;
    Bytes saved;
    int32_t reloadStatus = 0;
    std::vector<uint8_t> reloadedPixels;

    // Palette entries are compared by blue, green and red only; anything else in a ColorQuad does
    // not count as a difference.
    bool operator==(const Result& o) const {
        return loadStatus == o.loadStatus && loaded.pixels == o.loaded.pixels &&
               std::equal(loaded.palette.colors, loaded.palette.colors + 256, o.loaded.palette.colors,
                          [](const ColorQuad& a, const ColorQuad& b) {
                              return a.blue == b.blue && a.green == b.green && a.red == b.red;
                          }) &&
               saveStatus == o.saveStatus && saved == o.saved && reloadStatus == o.reloadStatus &&
               reloadedPixels == o.reloadedPixels;
    }
};

Result runJob(const Job& job) {
    Result r;
    r.loadStatus = host::load(filter(), job.input, &r.loaded);
    // Removes the previous round's output, so that a failed save cannot pass by having the old
    // file read back. A file that is not there yet is no error.
    std::filesystem::remove(job.output);
    r.saveStatus = host::save(filter(), job.output, r.loaded, job.bits, job.formatCode);
    r.saved = readFile(job.output);
    host::Image again;
    r.reloadStatus = host::load(filter(), job.output, &again);
    r.reloadedPixels = again.pixels;
    return r;
}

// Two crafted plane-format files beside the samples, so the plane reader
// runs concurrently too.
std::vector<std::string> inputs() {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(XWD_SOURCE_DIR) + "/samples"))
        if (entry.path().extension() == ".xwd") paths.push_back(entry.path().string());
    // Directory order is unspecified; sorting gives each job the same input on every run over the
    // same samples.
    std::sort(paths.begin(), paths.end());
    X11Header xy = x11Header(21, 9, 4, 4);
    xy.pixmap_format = XWD_XY_PIXMAP;
    // In a plane format each row holds one bit per pixel: 21 bits padded to 32 make 4 bytes, so 4
    // planes of 9 rows take 144 bytes.
    xy.bytes_per_line = 4;
    Bytes planes(4 * 9 * 4);
    // The step of 29 is odd, so values repeat only after 256 bytes and all 144 here differ (1, 30,
    // 59 and so on). A misplaced row or plane therefore changes the result.
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i * 29 + 1);
    paths.push_back(tempPath("thread-xypixmap.xwd"));
    writeFile(paths.back(), x11File(xy, {}, planes));
    X10Header x10 = x10Header(30, 7, 1, XWD_X10_XY_FORMAT);
    x10.display_type = 0;
    paths.push_back(tempPath("thread-x10.xwd"));
    // 30 pixels at one bit each fit in 4 bytes a row, for 7 rows.
    writeFile(paths.back(), x10File(x10, {}, Bytes(4 * 7, 0x5A)));
    return paths;
}

std::vector<Job> jobs() {
    static const int32_t bits[] = {8, 24, 1, 32, 4, 16, 8, 1};
    static const int32_t codes[] = {FLT_FORMAT_X11, FLT_FORMAT_X11, FLT_FORMAT_X10, FLT_FORMAT_X11,
                                    FLT_FORMAT_X10_ALT, FLT_FORMAT_X11, FLT_FORMAT_X10, FLT_FORMAT_X11};
    std::vector<std::string> in = inputs();
    std::vector<Job> out;
    // Inputs wrap round when there are fewer than eight, so threads may read the same file. The
    // list is never empty, as inputs() adds two files itself.
    for (int i = 0; i < kThreads; ++i)
        out.push_back({in[static_cast<size_t>(i) % in.size()], bits[i], codes[i],
                       tempPath("thread-out-" + std::to_string(i) + ".xwd")});
    return out;
}

// The fixture's leak and bad-free checks also cover the worker threads, which are joined before
// TearDown runs.
class Threads : public KernelClean {};

TEST_F(Threads, EightThreadsGetTheSingleThreadedResults) {
    std::vector<Job> all = jobs();
    std::vector<Result> expected;
    // The reference results are made before any thread starts. Requiring success here keeps the
    // comparison from passing on jobs that merely fail alike.
    for (const Job& job : all) {
        expected.push_back(runJob(job));
        ASSERT_EQ(expected.back().loadStatus, FLT_SUCCESS) << job.input;
        ASSERT_EQ(expected.back().saveStatus, FLT_SUCCESS) << job.input;
        ASSERT_EQ(expected.back().reloadStatus, FLT_SUCCESS) << job.input;
    }

    // Each thread changes only its own element and the vector is never resized, so the counters
    // need no lock. They are read after the joins.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                if (!(runJob(all[static_cast<size_t>(t)]) == expected[static_cast<size_t>(t)])) ++mismatches[static_cast<size_t>(t)];
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t << " on " << all[static_cast<size_t>(t)].input;
}

}  // namespace
