/* probe_file FILE: opens FILE through the installed kernel, probes it with
 * the installed filter (loaded at run time, as a host does) and prints
 * "X11 64x48 8" or "X10 ...". Exit 0 on success, 1 otherwise. Plain C, so the
 * public headers are checked to compile as C as well. */
#include <xwd_filter.h>
#include <xwd_kernel.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#ifndef XWD_FILTER_PATH
#define XWD_FILTER_PATH "libxwdfilter.so"
#endif

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: probe_file FILE\n");
        return 1;
    }
    void* filter = dlopen(XWD_FILTER_PATH, RTLD_NOW);
    if (!filter) {
        fprintf(stderr, "cannot load %s: %s\n", XWD_FILTER_PATH, dlerror());
        return 1;
    }
    FltInfoFn info = (FltInfoFn)dlsym(filter, "fltInfo");

    uint16_t name[1024];
    size_t n = strlen(argv[1]);
    if (!info || n >= 1024) return 1;
    for (size_t i = 0; i <= n; ++i) name[i] = (uint8_t)argv[1][i]; /* ASCII names only */

    KernelFile file = kernelOpen(name, KERNEL_OPEN_READ_FLAGS, KERNEL_OPEN_READ_MODE);
    if (file == -1) return 1;
    static FilterInfo result;
    FilterInfoRequest request;
    memset(&request, 0, sizeof request);
    request.fileHandle = file;
    request.info = &result;
    int32_t status = info(&request);
    kernelClose(file);
    if (status != FLT_SUCCESS) {
        fprintf(stderr, "probe failed with status %d\n", (int)status);
        return 1;
    }
    printf("%s %dx%d %d\n", result.format == FLT_FORMAT_X11 ? "X11" : "X10", (int)result.width,
           (int)result.height, (int)result.bitsPerPixel);
    dlclose(filter);
    return 0;
}
