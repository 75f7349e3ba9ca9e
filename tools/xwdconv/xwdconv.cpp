// xwdconv: probes XWD files through the filter, loaded as a host loads it.
#include "host.h"

#include <cstdio>
#include <cstring>
#include <string>

static void printInfo(const std::string& path, const FilterInfo& info) {
    std::string compression;
    for (int i = 0; i < 20 && info.compression[i]; ++i) compression += static_cast<char>(info.compression[i]);
    std::printf("%s: %s, %d x %d, %d bits per pixel, %d bytes of image, compression %s\n", path.c_str(),
                info.format == FLT_FORMAT_X11 ? "X11" : "X10", info.width, info.height, info.bitsPerPixel,
                info.imageSize, compression.c_str());
}

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "info") != 0) {
        std::fprintf(stderr, "usage: xwdconv info FILE...\n");
        return 2;
    }
    host::Filter filter;
    std::string error;
    if (!host::loadFilter(host::defaultFilterPath(), &filter, &error)) {
        std::fprintf(stderr, "xwdconv: %s\n", error.c_str());
        return 1;
    }
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        FilterInfo info;
        std::memset(&info, 0, sizeof info);
        int32_t status = host::probe(filter, argv[i], &info);
        if (status == FLT_SUCCESS) {
            printInfo(argv[i], info);
        } else {
            std::fprintf(stderr, "%s: %s (status %d)\n", argv[i], host::statusText(status), status);
            ++failures;
        }
    }
    host::unloadFilter(&filter);
    return failures ? 1 : 0;
}
