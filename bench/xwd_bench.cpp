// xwd_bench - times the filter's load and save as a host drives them, so
// one process measures the filter and the kernel alone.
//
//   xwd_bench load FILE [--repeat N] [--cold]
//       Probes FILE, then loads it N times (default 3) after one untimed
//       load that warms the caches; --cold makes one load and no warm-up
//       (the memory check). The host keeps no rows: its row target only
//       folds the first and the last byte of each row into a checksum.
//   xwd_bench save BITS WIDTH HEIGHT OUT [--repeat N]
//       Saves a WIDTH x HEIGHT image of BITS bits (1, 8, 24 or 32) as X11
//       to OUT, N times (default 3), removing OUT before each save. The
//       prepare, fetch and release callbacks hand out rows from memory.
//
//   xwd_bench ratio-load FILE... [--rounds N]
//       Each round, for each FILE in turn: a plain read() loop over the
//       file (1 MiB chunks), then one load, the last-level cache overwritten
//       before each step. The host's row target touches the first and the
//       last byte of each row. Prints per FILE the median load and loop
//       seconds, the median of the rounds' load / loop ratios, and the same
//       ratio of the thread's processor time (steadier on a busy machine).
//   xwd_bench ratio-save BITS WIDTH HEIGHT OUT [--rounds N]
//       The same for a save against a write() loop of the saved file's
//       bytes (1 MiB chunks) into a new file beside OUT.
//
// Prints one line of key=value pairs: the median seconds of the timed
// runs, the peak resident size in KiB, and what was loaded or written.
#include "host.h"
#include "xwd_filter.h"
#include "xwd_kernel.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double now() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long peakResidentKib() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // KiB on Linux
}

// ---- Load -------------------------------------------------------------------

// Keeps no rows: folds the first and the last byte of each into a checksum.
struct LoadSink {
    int32_t rows = 0;
    uint32_t checksum = 0;
    int32_t stride = 0;
    bool begin(const host::RowDecoder&) { return true; }
    bool row(int32_t, const uint8_t* pixels, const host::RowDecoder&) {
        rows++;
        checksum = checksum * 31 + pixels[0];
        checksum += pixels[stride - 1];
        return true;
    }
};

int32_t loadOnce(const host::Filter& filter, const std::string& path, const host::LoadPlan& plan, LoadSink* sink) {
    sink->rows = 0;
    sink->checksum = 0;
    sink->stride = plan.rowBytes;
    return host::streamLoad(filter, path, plan, host::rowTargetOf(*sink)).status;
}

int runLoad(const host::Filter& filter, const std::string& path, int repeat, bool cold) {
    host::LoadPlan plan;
    int32_t status = host::planLoad(filter, path, -1, &plan);
    if (status != FLT_SUCCESS) {
        std::fprintf(stderr, "xwd_bench: probe of %s: %s\n", path.c_str(), host::statusText(status));
        return 1;
    }
    LoadSink sink;
    if (!cold) loadOnce(filter, path, plan, &sink);
    std::vector<double> times;
    for (int i = 0; i < (cold ? 1 : repeat); ++i) {
        double start = now();
        status = loadOnce(filter, path, plan, &sink);
        times.push_back(now() - start);
        if (status != FLT_SUCCESS) {
            std::fprintf(stderr, "xwd_bench: load of %s: %s after %d rows\n", path.c_str(),
                         host::statusText(status), sink.rows);
            return 1;
        }
    }
    std::printf("load seconds=%.6f rss_kib=%ld rows=%d checksum=%08x\n", median(times), peakResidentKib(),
                sink.rows, sink.checksum);
    return 0;
}

// ---- Save -------------------------------------------------------------------

// The picture saved, made once: the prepare callback hands it out as it
// is, so a save times the filter and the kernel, not a conversion.
int32_t XWD_CALL prepareRows(HostBitmap* bitmap, HostBitmap** convertedBitmap, int32_t targetBits,
                             uint32_t* flags, uint8_t** rowBuffer, int32_t one, void* convertParam1,
                             void* convertParam2, HostPalette** palette) {
    (void)bitmap;
    (void)flags;
    (void)one;
    (void)convertParam2;
    host::SaveCopy* copy = static_cast<host::SaveCopy*>(convertParam1);
    host::handOutCopy(copy, targetBits, copy->image.height, convertedBitmap, rowBuffer, palette);
    return 1;
}

// A WIDTH x HEIGHT picture of pseudo-random bytes and a palette of 256
// colours.
void fillPicture(host::Image* image, int32_t bits, int32_t width, int32_t height) {
    image->allocate(width, height, bits);
    for (int i = 0; i < 256; ++i)
        image->palette.colors[i] =
            ColorQuad{static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13), 0};
    uint32_t state = 12345;
    for (uint8_t& byte : image->pixels) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 24);
    }
}

// A picture to save, its bitmap record and the file it goes to.
struct SaveJob {
    host::SaveCopy copy;
    HostBitmap bitmap;
    int32_t bits;
    std::string path;
    std::u16string name;

    SaveJob(int32_t bitsPerPixel, int32_t width, int32_t height, const std::string& file)
        : bits(bitsPerPixel), path(file), name(host::utf16(file)) {
        fillPicture(&copy.image, bits, width, height);
        // The row buffer made before the timed saves, which then reuse it.
        copy.rowBuffer.assign(static_cast<size_t>(copy.image.bytesPerLine), 0);
        const host::Image& image = copy.image;
        bitmap = host::bitmapRecord(image.width, image.height, image.bitsPerPixel, image.bytesPerLine);
    }

    // One save into a new file (as dd and the write loop make one).
    int32_t save(const host::Filter& filter) {
        FilterSaveRequest request =
            host::saveRequest(reinterpret_cast<const uint16_t*>(name.c_str()), &bitmap, bits, FLT_FORMAT_X11,
                              host::SaveCallbacks{prepareRows, host::keepCopy, host::fetchFromCopy}, &copy);
        unlink(path.c_str());
        return filter.save(&request);
    }
};

int runSave(const host::Filter& filter, int32_t bits, int32_t width, int32_t height, const std::string& path,
            int repeat) {
    SaveJob job(bits, width, height, path);
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        double start = now();
        int32_t status = job.save(filter);
        times.push_back(now() - start);
        if (status != FLT_SUCCESS) {
            std::fprintf(stderr, "xwd_bench: save to %s: %s\n", path.c_str(), host::statusText(status));
            return 1;
        }
    }
    std::FILE* written = std::fopen(path.c_str(), "rb");
    long bytes = -1;
    if (written) {
        std::fseek(written, 0, SEEK_END);
        bytes = std::ftell(written);
        std::fclose(written);
    }
    std::printf("save seconds=%.6f rss_kib=%ld bytes=%ld\n", median(times), peakResidentKib(), bytes);
    return 0;
}

// ---- Ratios against the plain system loops ----------------------------------

const size_t kChunkBytes = 1 << 20;

// Overwrites the caches (a block larger than any last-level cache here), so
// neither step starts with the other's bytes in them.
void overwriteCaches() {
    static std::vector<uint8_t> block(64u << 20);  // twice the largest last-level cache here
    static uint8_t value = 0;
    std::memset(block.data(), ++value, block.size());
    volatile uint8_t sink = block[block.size() / 2];
    (void)sink;
}

// read() in 1 MiB chunks until the end; false on an error.
bool readLoop(const std::string& path, std::vector<uint8_t>* chunk) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    ssize_t n;
    while ((n = read(fd, chunk->data(), chunk->size())) > 0) {
    }
    close(fd);
    return n == 0;
}

// write() of `bytes` in 1 MiB chunks into a new file; false on an error.
bool writeLoop(const std::string& path, const std::vector<uint8_t>& bytes) {
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        size_t n = std::min(kChunkBytes, bytes.size() - done);
        ok = write(fd, bytes.data() + done, n) == static_cast<ssize_t>(n);
        done += n;
    }
    return close(fd) == 0 && ok;
}

// The seconds this thread ran, user and system: on a machine shared with
// other jobs it moves less than the wall clock.
double threadSeconds() {
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Span {
    double wall, cpu;
};

template <typename Step>
Span timed(Step step, bool* ok) {
    overwriteCaches();
    double start = now(), startCpu = threadSeconds();
    *ok = step() && *ok;
    return Span{now() - start, threadSeconds() - startCpu};
}

struct Ratio {
    std::vector<double> filter, loop, ratio, cpuRatio;
    void add(Span f, Span l) {
        filter.push_back(f.wall);
        loop.push_back(l.wall);
        ratio.push_back(f.wall / l.wall);
        cpuRatio.push_back(f.cpu / l.cpu);
    }
    void print(const char* what, const std::string& name) const {
        std::printf("%s %s filter_ms=%.3f loop_ms=%.3f ratio=%.3f cpu_ratio=%.3f rss_kib=%ld\n", what,
                    name.c_str(), median(filter) * 1000, median(loop) * 1000, median(ratio), median(cpuRatio),
                    peakResidentKib());
    }
};

int runRatioLoad(const host::Filter& filter, const std::vector<std::string>& paths, int rounds) {
    std::vector<host::LoadPlan> plans(paths.size());
    std::vector<Ratio> ratios(paths.size());
    std::vector<uint8_t> chunk(kChunkBytes);
    for (size_t i = 0; i < paths.size(); ++i) {
        int32_t status = host::planLoad(filter, paths[i], -1, &plans[i]);
        if (status != FLT_SUCCESS || !readLoop(paths[i], &chunk)) {  // the file in the page cache
            std::fprintf(stderr, "xwd_bench: %s: %s\n", paths[i].c_str(), host::statusText(status));
            return 1;
        }
    }
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < paths.size(); ++i) {
            LoadSink sink;
            Span loop = timed([&] { return readLoop(paths[i], &chunk); }, &ok);
            Span load = timed(
                [&] { return loadOnce(filter, paths[i], plans[i], &sink) == FLT_SUCCESS; },
                &ok);
            ratios[i].add(load, loop);
        }
    }
    if (!ok) {
        std::fprintf(stderr, "xwd_bench: a load or read loop failed\n");
        return 1;
    }
    for (size_t i = 0; i < paths.size(); ++i) ratios[i].print("load", paths[i]);
    return 0;
}

int runRatioSave(const host::Filter& filter, int32_t bits, int32_t width, int32_t height, const std::string& path,
                 int rounds) {
    SaveJob job(bits, width, height, path);
    std::string loopPath = path + ".loop";
    // The loop writes the very bytes of a save.
    std::vector<uint8_t> bytes;
    bool ok = job.save(filter) == FLT_SUCCESS;
    if (std::FILE* written = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, written)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(written);
    }
    Ratio ratio;
    for (int round = 0; round < rounds && ok; ++round) {
        Span loop = timed([&] { return writeLoop(loopPath, bytes); }, &ok);
        Span filterTime = timed([&] { return job.save(filter) == FLT_SUCCESS; }, &ok);
        ratio.add(filterTime, loop);
    }
    unlink(loopPath.c_str());
    unlink(path.c_str());
    if (!ok || bytes.empty()) {
        std::fprintf(stderr, "xwd_bench: a save or write loop failed\n");
        return 1;
    }
    ratio.print("save", std::to_string(bits) + "-bit");
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: xwd_bench load FILE [--repeat N] [--cold]\n"
                 "       xwd_bench save BITS WIDTH HEIGHT OUT [--repeat N]\n"
                 "       xwd_bench ratio-load FILE... [--rounds N]\n"
                 "       xwd_bench ratio-save BITS WIDTH HEIGHT OUT [--rounds N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string command = argv[1];
    int repeat = 3;
    int rounds = 7;
    bool cold = false;
    std::vector<std::string> positional;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--cold") cold = true;
        else positional.push_back(arg);
    }

    host::Filter filter;
    std::string error;
    if (!host::loadFilter(host::defaultFilterPath(), &filter, &error)) {
        std::fprintf(stderr, "xwd_bench: %s\n", error.c_str());
        return 1;
    }
    int result;
    if (command == "load" && positional.size() == 1) {
        result = runLoad(filter, positional[0], repeat, cold);
    } else if (command == "ratio-load" && !positional.empty()) {
        result = runRatioLoad(filter, positional, rounds);
    } else if ((command == "save" || command == "ratio-save") && positional.size() == 4) {
        int32_t bits = std::atoi(positional[0].c_str());
        int32_t width = std::atoi(positional[1].c_str());
        int32_t height = std::atoi(positional[2].c_str());
        bool supported = bits == 1 || bits == 8 || bits == 24 || bits == 32;
        if (!supported || width <= 0 || height <= 0) result = usage();
        else if (command == "save") result = runSave(filter, bits, width, height, positional[3], repeat);
        else result = runRatioSave(filter, bits, width, height, positional[3], rounds);
    } else {
        result = usage();
    }
    host::unloadFilter(&filter);
    return result;
}
