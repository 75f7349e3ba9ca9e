// pixbuf_bench - times loads of one XWD file through the GdkPixbuf module
// and reports the memory they take.
//
//   pixbuf_bench file|pieces FILE ROUNDS
//
// "file" loads with gdk_pixbuf_new_from_file; "pieces" reads FILE 64 KiB at
// a time into a GdkPixbufLoader, as a program reading a stream does. Prints
// the median and fastest time of ROUNDS loads (after one warm-up load) and
// the peak memory the loads added to the process: the growth of its peak
// resident size, plus, for "pieces", the memory file holding the bytes
// (shared memory, which the resident size of a process that only writes to
// it does not count). Run with GDK_PIXBUF_MODULE_FILE naming the build's
// loaders.cache.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

long statusKiB(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long value = -1;
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, std::strlen(field)) == 0) value = std::atol(line + std::strlen(field));
    if (f) std::fclose(f);
    return value;
}

GdkPixbuf* loadWhole(const char* path) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
    if (!pixbuf) std::fprintf(stderr, "pixbuf_bench: %s\n", error->message);
    g_clear_error(&error);
    return pixbuf;
}

GdkPixbuf* loadInPieces(const char* path) {
    FILE* in = std::fopen(path, "rb");
    if (!in) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    static guchar piece[64 * 1024];
    GError* error = nullptr;
    size_t got;
    bool ok = true;
    while (ok && (got = std::fread(piece, 1, sizeof piece, in)) > 0) ok = gdk_pixbuf_loader_write(loader, piece, got, &error);
    ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
    std::fclose(in);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) g_object_ref(pixbuf);
    if (error) std::fprintf(stderr, "pixbuf_bench: %s\n", error->message);
    g_clear_error(&error);
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "file") != 0 && std::strcmp(argv[1], "pieces") != 0)) {
        std::fprintf(stderr, "usage: pixbuf_bench file|pieces FILE ROUNDS\n");
        return 2;
    }
    const bool pieces = std::strcmp(argv[1], "pieces") == 0;
    const char* path = argv[2];
    const int rounds = std::max(1, std::atoi(argv[3]));
    GdkPixbuf* (*load)(const char*) = pieces ? loadInPieces : loadWhole;

    gdk_pixbuf_get_formats();  // module list read before the baseline
    const long baseline = statusKiB("VmRSS:");
    GdkPixbuf* warm = load(path);
    if (!warm) return 1;
    const long pixbufKiB = static_cast<long>(gdk_pixbuf_get_byte_length(warm) / 1024);
    g_object_unref(warm);

    std::vector<double> seconds;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        GdkPixbuf* pixbuf = load(path);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!pixbuf) return 1;
        g_object_unref(pixbuf);
    }
    std::sort(seconds.begin(), seconds.end());
    FILE* in = std::fopen(path, "rb");
    long fileKiB = 0;
    if (in && std::fseek(in, 0, SEEK_END) == 0) fileKiB = std::ftell(in) / 1024;
    if (in) std::fclose(in);
    const long grown = statusKiB("VmHWM:") - baseline + (pieces ? fileKiB : 0);
    std::printf("%s median %.3f s fastest %.3f s peak +%ld KiB (file %ld KiB, pixbuf %ld KiB, budget %ld KiB)\n",
                argv[1], seconds[seconds.size() / 2], seconds.front(), grown, fileKiB, pixbufKiB,
                fileKiB + pixbufKiB + 16 * 1024);
    return 0;
}
