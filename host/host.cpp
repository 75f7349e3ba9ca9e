// The host library: filter loading, the load and save protocols and the
// pixel conversions a host does for a save. See host.h.

#include "host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#include <climits>
#endif

namespace host {

// ---- Library loading ------------------------------------------------------

bool loadFilter(const std::string& path, Filter* filter, std::string* error) {
    *filter = Filter();
#if defined(_WIN32)
    std::u16string wide = utf16(path);
    HMODULE module = LoadLibraryW(reinterpret_cast<const wchar_t*>(wide.c_str()));
    if (!module) {
        if (error) *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    filter->handle = module;
    filter->info = reinterpret_cast<FltInfoFn>(reinterpret_cast<void*>(GetProcAddress(module, "fltInfo")));
    filter->load = reinterpret_cast<FltLoadFn>(reinterpret_cast<void*>(GetProcAddress(module, "fltLoad")));
    filter->save = reinterpret_cast<FltSaveFn>(reinterpret_cast<void*>(GetProcAddress(module, "fltSave")));
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) *error = dlerror();
        return false;
    }
    filter->handle = handle;
    filter->info = reinterpret_cast<FltInfoFn>(dlsym(handle, "fltInfo"));
    filter->load = reinterpret_cast<FltLoadFn>(dlsym(handle, "fltLoad"));
    filter->save = reinterpret_cast<FltSaveFn>(dlsym(handle, "fltSave"));
#endif
    if (!filter->info || !filter->load || !filter->save) {
        if (error) *error = path + " does not export fltInfo, fltLoad and fltSave";
        unloadFilter(filter);
        return false;
    }
    return true;
}

void unloadFilter(Filter* filter) {
    if (!filter->handle) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(filter->handle));
#else
    dlclose(filter->handle);
#endif
    *filter = Filter();
}

#if defined(_WIN32)
static const char kFilterFileName[] = "xwdfilter.dll";
#else
static const char kFilterFileName[] = "libxwdfilter.so";
#endif

std::string programFolder() {
#if defined(_WIN32)
    // The UTF-16 name, as UTF-8 like every path here: the ANSI name would
    // lose each character outside the code page.
    std::wstring wide(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &wide[0], static_cast<DWORD>(wide.size()));
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string path(bytes > 0 ? static_cast<size_t>(bytes) : 0, '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(n), &path[0], bytes, nullptr, nullptr);
    size_t slash = path.find_last_of("\\/");
#else
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    std::string path = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    size_t slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

const char* filterFileName() { return kFilterFileName; }

std::string defaultFilterPath() {
    const char* configured = std::getenv("XWD_FILTER_LIBRARY");
    if (configured && *configured) return configured;
    return programFolder() + "/" + kFilterFileName;
}

const Filter& sharedFilter() {
    static Filter loaded = [] {
        Filter f;
        std::string error;
        if (!loadFilter(defaultFilterPath(), &f, &error)) {
            std::fprintf(stderr, "cannot load the filter: %s\n", error.c_str());
            std::abort();
        }
        return f;
    }();
    return loaded;
}

std::u16string utf16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        size_t extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c >> 5) == 6) { cp = c & 0x1F; extra = 1; }
        else if ((c >> 4) == 14) { cp = c & 0x0F; extra = 2; }
        else { cp = c & 0x07; extra = 3; }
        ++i;
        for (size_t k = 0; k < extra && i < utf8.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

const char* statusText(int32_t status) {
    switch (status) {
        case FLT_SUCCESS: return "success";
        case FLT_ERR_NO_MEMORY: return "out of memory";
        case FLT_ERR_FILE_WRITE: return "cannot write the whole file";
        case FLT_ERR_FILE_READ: return "file ends early";
        case FLT_ERR_NO_FILE_NAME: return "no file name";
        case FLT_ERR_BAD_FORMAT: return "not an XWD file, or a layout the filter does not read";
        case FLT_ERR_FILE_OPEN: return "cannot open the file";
        case FLT_ERR_NULL_BUFFER: return "no buffer";
        case FLT_ERR_FILE_CREATE: return "cannot create the file";
        case FLT_ERR_SAVE_FORMAT: return "not an XWD format code";
        case FLT_ERR_BITS_PER_PIXEL: return "unsupported bits per pixel";
        default: return status > FLT_SUCCESS ? "stopped by the host" : "failed";
    }
}

// ---- Images ---------------------------------------------------------------

void Image::allocate(int32_t w, int32_t h, int32_t bits) {
    width = w;
    height = h;
    bitsPerPixel = bits;
    bytesPerLine = paddedRowBytes(w, bits);
    pixels.assign(static_cast<size_t>(bytesPerLine) * static_cast<size_t>(h > 0 ? h : 0), 0);
    palette = KernelPaletteStore();
}

uint32_t Image::pixel(int32_t x, int32_t y) const {
    const uint8_t* r = row(y);
    switch (bitsPerPixel) {
        case 1: return (r[x / 8] >> (7 - x % 8)) & 1;
        case 4: return (r[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
        case 8: return r[x];
        case 16: return r[2 * x] | (r[2 * x + 1] << 8);
        case 24: return r[3 * x] | (r[3 * x + 1] << 8) | (static_cast<uint32_t>(r[3 * x + 2]) << 16);
        case 32: return r[4 * x] | (r[4 * x + 1] << 8) | (static_cast<uint32_t>(r[4 * x + 2]) << 16);
        default: return 0;
    }
}

void Image::setPixel(int32_t x, int32_t y, uint32_t v) {
    uint8_t* r = row(y);
    switch (bitsPerPixel) {
        case 1: {
            uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
            r[x / 8] = static_cast<uint8_t>(v & 1 ? r[x / 8] | bit : r[x / 8] & ~bit);
            break;
        }
        case 4: {
            int shift = x % 2 ? 0 : 4;
            r[x / 2] = static_cast<uint8_t>((r[x / 2] & ~(0xF << shift)) | ((v & 0xF) << shift));
            break;
        }
        case 8: r[x] = static_cast<uint8_t>(v); break;
        case 16:
            r[2 * x] = static_cast<uint8_t>(v);
            r[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            break;
        case 24:
        case 32: {
            int n = bitsPerPixel / 8;
            for (int i = 0; i < n; ++i) r[n * x + i] = static_cast<uint8_t>(i < 3 ? v >> (8 * i) : 0);
            break;
        }
        default: break;
    }
}

static uint32_t quadRgb(const ColorQuad& q) {
    return (static_cast<uint32_t>(q.red) << 16) | (q.green << 8) | q.blue;
}

static uint32_t rgb565ToRgb(uint32_t v) {
    uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
    r = (r << 3) | (r >> 2);
    g = (g << 2) | (g >> 4);
    b = (b << 3) | (b >> 2);
    return (r << 16) | (g << 8) | b;
}

uint32_t Image::rgb(int32_t x, int32_t y) const {
    uint32_t v = pixel(x, y);
    if (bitsPerPixel <= 8) return v < static_cast<uint32_t>(palette.size) ? quadRgb(palette.colors[v]) : 0;
    if (bitsPerPixel == 16) return rgb565ToRgb(v);
    return v & 0xFFFFFF;
}

// ---- Probe ----------------------------------------------------------------

int32_t probe(const Filter& filter, const std::string& path, FilterInfo* info) {
    std::u16string name = utf16(path);
    KernelFile file = kernelOpen(reinterpret_cast<const uint16_t*>(name.c_str()), KERNEL_OPEN_READ_FLAGS,
                                 KERNEL_OPEN_READ_MODE);
    if (file == -1) return FLT_ERR_FILE_OPEN;
    FilterInfoRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileHandle = file;
    request.info = info;
    int32_t status = filter.info(&request);
    kernelClose(file);
    return status;
}

int32_t rowBitsFromInfo(const FilterInfo& info) {
    int32_t depth = info.bitsPerPixel;
    if (depth == 24 && info.height > 0 && info.width > 0 &&
        static_cast<int64_t>(static_cast<uint32_t>(info.imageSize) / static_cast<uint32_t>(info.height)) >=
            static_cast<int64_t>(info.width) * 4)
        return 32;
    static const int32_t stored[] = {1, 4, 8, 16, 24, 32};
    for (int32_t bits : stored)
        if (depth <= bits) return bits;
    return 32;
}

// ---- Load -----------------------------------------------------------------

namespace {

struct LoadContext {
    Image* image;
    LoadLog* log;
    const LoadOptions* options;
    HostBitmap* bitmap;
};

// The context travels as hostContext, the same pointer as userData, so a
// callback that got either wrong shows in the log.
int32_t XWD_CALL receiveRow(void* hostContext, HostBitmap* bitmap, uint8_t* rowBuffer, int32_t rowFlags,
                            int32_t rowIndex, int32_t lineCount, void* userData) {
    LoadContext* context = static_cast<LoadContext*>(hostContext);
    if (context->log) {
        context->log->rowIndexes.push_back(rowIndex);
        context->log->rowFlags.push_back(rowFlags);
        context->log->lineCounts.push_back(lineCount);
        if (bitmap != context->bitmap) context->log->sameBitmap = false;
        if (userData != hostContext) context->log->sameContext = false;
    }
    Image* image = context->image;
    if (rowIndex >= 0 && rowIndex < image->height)
        std::memcpy(image->row(rowIndex), rowBuffer, static_cast<size_t>(image->bytesPerLine));
    if (rowIndex == context->options->stopAtRow) return context->options->stopResult;
    return 1;
}

}  // namespace

int32_t load(const Filter& filter, const std::string& path, Image* image, LoadLog* log,
             const LoadOptions& options) {
    int32_t width = options.width, height = options.height, bits = options.rowBits;
    if (options.probeFirst) {
        FilterInfo info;
        std::memset(&info, 0, sizeof info);
        int32_t status = probe(filter, path, &info);
        if (status != FLT_SUCCESS) return status;
        width = info.width;
        height = info.height;
        if (bits == 0) bits = rowBitsFromInfo(info);
    }
    if (width <= 0 || height <= 0 || bits <= 0 || static_cast<int64_t>(width) * height * bits > (int64_t(1) << 36))
        return FLT_ERR_BAD_FORMAT;
    image->allocate(width, height, bits);
    if (options.bytesPerLine > 0) {
        image->bytesPerLine = options.bytesPerLine;
        image->pixels.assign(static_cast<size_t>(options.bytesPerLine) * static_cast<size_t>(height), 0);
    }

    HostBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.width = image->width;
    bitmap.height = image->height;
    bitmap.bitsPerPixel = image->bitsPerPixel;
    bitmap.bytesPerLine = image->bytesPerLine;
    kernelSetPaletteStore(&bitmap, &image->palette);

    LoadContext context = {image, log, &options, &bitmap};
    std::u16string name = utf16(path);
    FilterLoadRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = reinterpret_cast<const uint16_t*>(name.c_str());
    request.bitmap = &bitmap;
    request.rowCallback = receiveRow;
    request.userData = &context;
    request.hostContext = &context;
    return filter.load(&request);
}

// ---- Save conversions -----------------------------------------------------

namespace {

uint32_t colourDistance(uint32_t a, uint32_t b) {
    int dr = static_cast<int>((a >> 16) & 0xFF) - static_cast<int>((b >> 16) & 0xFF);
    int dg = static_cast<int>((a >> 8) & 0xFF) - static_cast<int>((b >> 8) & 0xFF);
    int db = static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF);
    return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

void setPaletteColour(KernelPaletteStore& palette, uint32_t index, uint32_t rgb) {
    palette.colors[index] = ColorQuad{static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8),
                                      static_cast<uint8_t>(rgb >> 16), 0};
}

// True when every index the source uses is one the target can hold.
bool sourceIndexesFit(const Image& source, uint32_t colours) {
    if (source.bitsPerPixel > 8) return false;
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < source.width; ++x)
            if (source.pixel(x, y) >= colours) return false;
    return true;
}

// Maps every pixel to a palette of at most `colours` entries: the image's
// own colours when they fit, else the kernel's fixed palette, nearest colour.
void quantise(const Image& source, Image& target, uint32_t colours) {
    std::map<uint32_t, uint32_t> index;  // rgb -> palette index
    bool fits = true;
    for (int32_t y = 0; y < source.height && fits; ++y)
        for (int32_t x = 0; x < source.width && fits; ++x) {
            uint32_t c = source.rgb(x, y);
            if (index.count(c)) continue;
            if (index.size() == colours) { fits = false; break; }
            uint32_t i = static_cast<uint32_t>(index.size());
            index[c] = i;
        }
    if (fits) {
        for (const auto& entry : index) setPaletteColour(target.palette, entry.second, entry.first);
        target.palette.size = static_cast<int32_t>(colours);
        for (int32_t y = 0; y < source.height; ++y)
            for (int32_t x = 0; x < source.width; ++x) target.setPixel(x, y, index[source.rgb(x, y)]);
        return;
    }
    int32_t bits = target.bitsPerPixel;
    PaletteHandle fixed = kernelFixedPalette(bits);
    const ColorQuad* quads = kernelPaletteColors(fixed);
    target.palette.size = kernelPaletteSize(fixed);
    for (int32_t i = 0; i < target.palette.size; ++i) target.palette.colors[i] = quads[i];
    kernelFreePalette(fixed, __LINE__, "host");
    std::map<uint32_t, uint32_t> nearest;
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < source.width; ++x) {
            uint32_t c = source.rgb(x, y);
            auto found = nearest.find(c);
            if (found == nearest.end()) {
                uint32_t best = 0, bestDistance = UINT32_MAX;
                for (int32_t i = 0; i < target.palette.size; ++i) {
                    uint32_t d = colourDistance(c, quadRgb(target.palette.colors[i]));
                    if (d < bestDistance) { bestDistance = d; best = static_cast<uint32_t>(i); }
                }
                found = nearest.emplace(c, best).first;
            }
            target.setPixel(x, y, found->second);
        }
}

uint32_t rgbTo565(uint32_t c) {
    return (((c >> 19) & 0x1F) << 11) | (((c >> 10) & 0x3F) << 5) | ((c >> 3) & 0x1F);
}

}  // namespace

Image convertImage(const Image& source, int32_t targetBits) {
    Image target;
    target.allocate(source.width, source.height, targetBits);
    if (targetBits <= 8) {
        uint32_t colours = 1u << targetBits;
        if (sourceIndexesFit(source, colours)) {
            target.palette = source.palette;
            target.palette.size = static_cast<int32_t>(colours);
            for (int32_t y = 0; y < source.height; ++y)
                for (int32_t x = 0; x < source.width; ++x) target.setPixel(x, y, source.pixel(x, y));
        } else {
            quantise(source, target, colours);
        }
        return target;
    }
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < source.width; ++x) {
            uint32_t c = source.rgb(x, y);
            target.setPixel(x, y, targetBits == 16 ? rgbTo565(c) : c);
        }
    return target;
}

// ---- Save -----------------------------------------------------------------

namespace {

struct SaveContext {
    const Image* source;
    const SaveOptions* options;
    SaveLog* log;
    Image converted;
    HostBitmap convertedBitmap;
    HostPalette palette;
    std::vector<uint8_t> rowBuffer;
    int32_t fetchCalls = 0;
};

int32_t XWD_CALL prepare(HostBitmap* bitmap, HostBitmap** convertedBitmap, int32_t targetBits, uint32_t* flags,
                         uint8_t** rowBuffer, int32_t one, void* convertParam1, void* convertParam2,
                         HostPalette** palette) {
    (void)bitmap;
    (void)one;
    (void)convertParam2;
    SaveContext* context = static_cast<SaveContext*>(convertParam1);
    context->log->prepareCalls++;
    context->log->flagsAtPrepare = *flags;
    if (context->options->prepareResult < 1) return context->options->prepareResult;
    context->converted = convertImage(*context->source, targetBits);
    HostBitmap& c = context->convertedBitmap;
    std::memset(&c, 0, sizeof c);
    c.width = context->converted.width;
    c.height = context->options->convertedHeight >= 0 ? context->options->convertedHeight : context->converted.height;
    c.bitsPerPixel = targetBits;
    c.bytesPerLine = context->converted.bytesPerLine;
    std::memset(&context->palette, 0, sizeof context->palette);
    std::memcpy(context->palette.colors, context->converted.palette.colors, sizeof context->palette.colors);
    context->rowBuffer.assign(static_cast<size_t>(c.bytesPerLine), 0);
    *convertedBitmap = &c;
    *rowBuffer = context->rowBuffer.data();
    *palette = context->options->nullPalette ? nullptr : &context->palette;
    return context->options->prepareResult;
}

int32_t XWD_CALL release(HostBitmap* bitmap, HostBitmap** convertedBitmap, uint32_t* flags, uint8_t** rowBuffer,
                         HostPalette** palette) {
    (void)bitmap;
    (void)convertedBitmap;
    (void)rowBuffer;
    (void)palette;
    // The context is not among release's arguments; the host finds it
    // through its bitmap, as a real host would.
    SaveContext* context = *reinterpret_cast<SaveContext**>(bitmap->hostOwned1);
    context->log->releaseCalls++;
    context->log->flagsAtRelease = *flags;
    return 1;
}

int32_t XWD_CALL fetchRow(HostBitmap* bitmap, HostBitmap* convertedBitmap, uint8_t* rowBuffer, int32_t rowIndex,
                          int32_t one, uint32_t flags, void* convertParam1, void* convertParam2,
                          HostPalette* palette) {
    (void)bitmap;
    (void)convertedBitmap;
    (void)one;
    (void)flags;
    (void)convertParam2;
    (void)palette;
    SaveContext* context = static_cast<SaveContext*>(convertParam1);
    context->log->fetchIndexes.push_back(rowIndex);
    int32_t call = context->fetchCalls++;
    if (call == context->options->fetchStopAtCall) return context->options->fetchStopResult;
    // A bitmap of rowOrder 4 numbers its rows from the bottom up.
    int32_t height = context->converted.height;
    int32_t y = context->options->rowOrder == FLT_ROW_ORDER_BOTTOM_UP ? height - 1 - rowIndex : rowIndex;
    if (y >= 0 && y < height)
        std::memcpy(rowBuffer, context->converted.row(y), static_cast<size_t>(context->converted.bytesPerLine));
    return 1;
}

}  // namespace

int32_t save(const Filter& filter, const std::string& path, const Image& source, int32_t targetBits,
             int32_t formatCode, SaveLog* log, const SaveOptions& options) {
    SaveLog localLog;
    SaveContext context;
    context.source = &source;
    context.options = &options;
    context.log = log ? log : &localLog;

    HostBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.width = source.width;
    bitmap.height = source.height;
    bitmap.bitsPerPixel = options.sourceBitsOverride ? options.sourceBitsOverride : source.bitsPerPixel;
    bitmap.bytesPerLine = source.bytesPerLine;
    bitmap.rowOrder = options.rowOrder;
    SaveContext* contextPointer = &context;
    static_assert(sizeof contextPointer <= sizeof bitmap.hostOwned1, "context fits the host span");
    std::memcpy(bitmap.hostOwned1, &contextPointer, sizeof contextPointer);

    std::u16string name = utf16(path);
    FilterSaveRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = reinterpret_cast<const uint16_t*>(name.c_str());
    request.bitmap = &bitmap;
    request.bitsPerPixel = targetBits;
    request.formatCode = formatCode;
    request.flags = options.flags;
    request.convertParam1 = &context;
    request.prepareCallback = prepare;
    request.releaseCallback = release;
    request.fetchRowCallback = fetchRow;
    int32_t status = filter.save(&request);
    context.log->flagsAfter = request.flags;
    return status;
}

}  // namespace host
