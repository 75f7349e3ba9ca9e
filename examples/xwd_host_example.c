/* xwd_host_example: a complete minimal host of the XWD filter, in C.
 *
 *   xwd_host_example info FILE.xwd            probe: variant, size, depth
 *   xwd_host_example load FILE.xwd OUT.ppm    load every row (and the palette) to a PPM
 *   xwd_host_example save IN.ppm OUT.xwd      save a PPM (binary P6, maxval 255) as X11 XWD, 24 bits
 *
 * Exit 0 on success, 1 otherwise, with the filter's status in words.
 * It links libxwdhost (which brings the kernel) and loads the filter at
 * run time, as every host does. */
#include <xwd_host.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define NAME_UNITS 4096

static int fail(const char* what, int32_t status) {
    fprintf(stderr, "xwd_host_example: %s: %s (status %d)\n", what, xwdHostStatusText(status), (int)status);
    return 1;
}

/* ---- probe ---------------------------------------------------------------- */

static int info(const XwdHostFilter* filter, const char* path) {
    FilterInfo probe;
    int32_t status = xwdHostProbe(filter, path, &probe);
    if (status != FLT_SUCCESS) return fail(path, status);
    printf("%s %dx%d depth %d\n", probe.format == FLT_FORMAT_X11 ? "X11" : "X10", (int)probe.width,
           (int)probe.height, (int)probe.bitsPerPixel);
    return 0;
}

/* ---- load: rows arrive one at a time, the palette before the first ---- */

typedef struct LoadTarget {
    FILE* out;
    const FilterInfo* probe;
    KernelPaletteStore* palette;
    uint8_t* rgb; /* one row of red, green, blue */
} LoadTarget;

static int32_t XWD_CALL receiveRow(void* hostContext, HostBitmap* bitmap, uint8_t* row, int32_t rowFlags,
                                   int32_t rowIndex, int32_t lineCount, void* userData) {
    LoadTarget* target = (LoadTarget*)userData;
    (void)hostContext, (void)bitmap, (void)rowFlags, (void)rowIndex, (void)lineCount;
    if (!xwdHostDecodeRow(target->probe, row, target->palette, target->rgb)) return FLT_ERR_BAD_FORMAT;
    size_t bytes = (size_t)target->probe->width * 3;
    return fwrite(target->rgb, 1, bytes, target->out) == bytes ? 1 : FLT_ERR_FILE_WRITE;
}

static int load(const XwdHostFilter* filter, const char* path, const char* ppm) {
    FilterInfo probe;
    int32_t status = xwdHostProbe(filter, path, &probe);
    if (status != FLT_SUCCESS) return fail(path, status);
    int32_t bits = xwdHostRowBits(&probe);
    int32_t stride = xwdHostRowBytes(probe.width, bits);
    HostBitmap bitmap = xwdHostBitmap(probe.width, probe.height, bits, stride);
    static KernelPaletteStore palette; /* the filter's kernelAttachPalette copies the colours here */
    kernelSetPaletteStore(&bitmap, &palette);

    uint16_t name[NAME_UNITS];
    if (xwdHostFileName(path, name, NAME_UNITS) < 0) return fail(path, FLT_ERR_FILE_OPEN);
    LoadTarget target = {fopen(ppm, "wb"), &probe, &palette, malloc((size_t)probe.width * 3)};
    int result = 1;
    if (!target.out || !target.rgb) {
        perror(ppm);
        goto done;
    }
    fprintf(target.out, "P6\n%d %d\n255\n", (int)probe.width, (int)probe.height);
    FilterLoadRequest request = xwdHostLoadRequest(name, &bitmap, receiveRow, &target);
    status = filter->load(&request);
    result = status == FLT_SUCCESS ? 0 : fail(path, status);
done:
    if (target.out && fclose(target.out) != 0 && result == 0) result = fail(ppm, FLT_ERR_FILE_WRITE);
    free(target.rgb);
    return result;
}

/* ---- save: the filter asks for a copy at the target depth, then its rows - */

typedef struct SaveSource {
    HostBitmap converted; /* the copy handed out: here the picture itself, 24-bit */
    const uint8_t* pixels; /* blue, green, red, bytesPerLine a row */
    HostPalette palette;  /* unused at 24 bits; zeroed */
    uint8_t* rowBuffer;
} SaveSource;

static int32_t XWD_CALL prepare(HostBitmap* bitmap, HostBitmap** converted, int32_t targetBits, uint32_t* flags,
                                uint8_t** rowBuffer, int32_t one, void* convertParam1, void* convertParam2,
                                HostPalette** palette) {
    SaveSource* source = (SaveSource*)convertParam1;
    (void)bitmap, (void)flags, (void)one, (void)convertParam2;
    if (targetBits != 24) return 0; /* this host keeps its pictures at 24 bits only */
    source->rowBuffer = calloc(1, (size_t)source->converted.bytesPerLine);
    if (!source->rowBuffer) return 0;
    *converted = &source->converted;
    *rowBuffer = source->rowBuffer;
    *palette = &source->palette;
    return 1;
}

static int32_t XWD_CALL fetchRow(HostBitmap* bitmap, HostBitmap* converted, uint8_t* rowBuffer, int32_t rowIndex,
                                 int32_t one, uint32_t flags, void* convertParam1, void* convertParam2,
                                 HostPalette* palette) {
    const SaveSource* source = (const SaveSource*)convertParam1;
    (void)one, (void)flags, (void)convertParam2, (void)palette;
    int32_t row = bitmap->rowOrder == FLT_ROW_ORDER_BOTTOM_UP ? converted->height - 1 - rowIndex : rowIndex;
    memcpy(rowBuffer, source->pixels + (size_t)row * converted->bytesPerLine, (size_t)converted->bytesPerLine);
    return 1;
}

static int32_t XWD_CALL release(HostBitmap* bitmap, HostBitmap** converted, uint32_t* flags, uint8_t** rowBuffer,
                                HostPalette** palette) {
    (void)bitmap, (void)converted, (void)flags, (void)palette;
    free(*rowBuffer); /* called once whenever prepare was, success or not */
    *rowBuffer = NULL;
    return 1;
}

/* The next number of a PPM header, past whitespace and comments. */
static int ppmNumber(FILE* in, long* value) {
    int c = fgetc(in);
    while (c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (c == '#')
            while (c != '\n' && c != EOF) c = fgetc(in);
        c = fgetc(in);
    }
    *value = 0;
    if (c < '0' || c > '9') return 0;
    for (; c >= '0' && c <= '9'; c = fgetc(in)) *value = *value * 10 + (c - '0');
    return *value > 0 && *value <= 65535; /* one whitespace byte ends the number */
}

/* Reads a P6 file into rows of blue, green, red; NULL when it is not one. */
static uint8_t* readPpm(const char* path, long* width, long* height, int32_t* stride) {
    FILE* in = fopen(path, "rb");
    uint8_t* pixels = NULL;
    long maxval = 0;
    if (!in || fgetc(in) != 'P' || fgetc(in) != '6' || !ppmNumber(in, width) || !ppmNumber(in, height) ||
        !ppmNumber(in, &maxval) || maxval != 255)
        goto done;
    *stride = xwdHostRowBytes((int32_t)*width, 24);
    pixels = calloc((size_t)*height, (size_t)*stride);
    for (long y = 0; pixels && y < *height; ++y) {
        uint8_t* row = pixels + (size_t)y * *stride;
        if (fread(row, 3, (size_t)*width, in) != (size_t)*width) {
            free(pixels);
            pixels = NULL;
            break;
        }
        for (long x = 0; x < *width; ++x) { /* red, green, blue to blue, green, red */
            uint8_t red = row[3 * x];
            row[3 * x] = row[3 * x + 2];
            row[3 * x + 2] = red;
        }
    }
done:
    if (in) fclose(in);
    return pixels;
}

static int save(const XwdHostFilter* filter, const char* ppm, const char* path) {
    long width = 0, height = 0;
    int32_t stride = 0;
    uint8_t* pixels = readPpm(ppm, &width, &height, &stride);
    if (!pixels) {
        fprintf(stderr, "xwd_host_example: %s: not a binary PPM of maxval 255\n", ppm);
        return 1;
    }
    SaveSource source;
    memset(&source, 0, sizeof source);
    source.converted = xwdHostBitmap((int32_t)width, (int32_t)height, 24, stride);
    source.pixels = pixels;
    HostBitmap bitmap = source.converted;
    uint16_t name[NAME_UNITS];
    int result = 1;
    if (xwdHostFileName(path, name, NAME_UNITS) < 0) {
        result = fail(path, FLT_ERR_FILE_CREATE);
    } else {
        remove(path); /* the filter writes over a file without cutting it: start from none */
        FilterSaveRequest request = xwdHostSaveRequest(name, &bitmap, 24, FLT_FORMAT_X11, prepare, release, fetchRow,
                                                       &source, NULL);
        int32_t status = filter->save(&request);
        result = status == FLT_SUCCESS ? 0 : fail(path, status);
    }
    free(pixels);
    return result;
}

int main(int argc, char** argv) {
    int known = (argc == 3 && strcmp(argv[1], "info") == 0) ||
                (argc == 4 && (strcmp(argv[1], "load") == 0 || strcmp(argv[1], "save") == 0));
    if (!known) {
        fprintf(stderr, "usage: xwd_host_example info FILE.xwd | load FILE.xwd OUT.ppm | save IN.ppm OUT.xwd\n");
        return 2;
    }
    XwdHostFilter filter;
    char error[512];
    if (!xwdHostLoadFilter(NULL, &filter, error, sizeof error)) { /* $XWD_FILTER_LIBRARY, else beside libxwdhost */
        fprintf(stderr, "xwd_host_example: cannot load the filter: %s\n", error);
        return 1;
    }
    int result = argv[1][0] == 'i' ? info(&filter, argv[2])
               : argv[1][0] == 'l' ? load(&filter, argv[2], argv[3])
                                   : save(&filter, argv[2], argv[3]);
    xwdHostUnloadFilter(&filter);
    return result;
}
