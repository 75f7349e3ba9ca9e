// PNG through the Windows Imaging Component. See png_wic.h.
//
// The decoder hands over pixels in its own formats (indexed, grey of 1 to 16
// bits, BGR, BGRA, 16-bit RGB and RGBA); each is turned into 0xRRGGBB here,
// with the same arithmetic as the libpng reader, rather than through WIC's
// format converter, whose rounding of 16-bit samples and of transparency is
// its own. A tRNS chunk comes as the decoder's alpha (or, for grey, a
// palette with alpha). Before WIC sees a file its chunks are walked once:
// that finds a cut file, a header that claims more than the file can hold,
// and a critical chunk that fails its CRC.

#include "png_wic.h"

#include "png_rows.h"

#include <windows.h>
#include <objidl.h>
#include <wincodec.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace xwdconv {
namespace wic {

namespace {

// ---- COM ------------------------------------------------------------------------

// Holds one reference to a COM object and releases it.
template <typename T>
class Com {
public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p_) p_->Release();
    }
    T** out() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

// COM for the whole run: initialised before main, on the main thread, so
// that any thread of the run is in the multithreaded apartment, and
// released at exit. The imaging factory is made on first use.
class Session {
public:
    Session() : initialised_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~Session() {
        if (factory_) factory_->Release();
        if (SUCCEEDED(initialised_)) CoUninitialize();
    }
    // The factory, or null with the reason in *status.
    IWICImagingFactory* factory(HRESULT* status) {
        std::call_once(made_, [this] {
            made_status_ = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IWICImagingFactory, reinterpret_cast<void**>(&factory_));
            if (FAILED(made_status_)) factory_ = nullptr;
        });
        *status = made_status_;
        return factory_;
    }

private:
    HRESULT initialised_;
    std::once_flag made_;
    HRESULT made_status_ = E_FAIL;
    IWICImagingFactory* factory_ = nullptr;
};

Session session;

// Words for the codes WIC gives that the system has no text for.
const char* imagingCodeWords(HRESULT hr) {
    switch (hr) {
    case WINCODEC_ERR_UNKNOWNIMAGEFORMAT: return "the decoder cannot make sense of the picture's data";
    case WINCODEC_ERR_BADHEADER: return "the picture's header is damaged";
    case WINCODEC_ERR_BADIMAGE: return "the picture's data is damaged";
    case WINCODEC_ERR_BADSTREAMDATA: return "the picture's stream is damaged";
    case WINCODEC_ERR_STREAMREAD: return "the picture cannot be read";
    case WINCODEC_ERR_STREAMWRITE: return "the picture cannot be written";
    case WINCODEC_ERR_STREAMNOTAVAILABLE: return "the picture's stream is not available";
    case WINCODEC_ERR_COMPONENTNOTFOUND: return "the imaging component has no codec for this";
    case WINCODEC_ERR_COMPONENTINITIALIZEFAILURE: return "the imaging codec cannot start";
    case WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT: return "the codec does not take this pixel format";
    case WINCODEC_ERR_UNSUPPORTEDOPERATION: return "the codec does not do this";
    case WINCODEC_ERR_PALETTEUNAVAILABLE: return "the picture has no palette";
    case WINCODEC_ERR_FRAMEMISSING: return "the file holds no picture";
    case WINCODEC_ERR_WRONGSTATE: return "the codec was called out of order";
    case WINCODEC_ERR_VALUEOUTOFRANGE: return "a value is out of range";
    case WINCODEC_ERR_IMAGESIZEOUTOFRANGE: return "the picture is too large for the codec";
    case WINCODEC_ERR_INSUFFICIENTBUFFER: return "a buffer is too small";
    case WINCODEC_ERR_CODECTOOMANYSCANLINES: return "more rows than the picture has";
    case WINCODEC_ERR_INTERNALERROR: return "the imaging component failed";
    case WINCODEC_ERR_NOTINITIALIZED: return "the codec was not started";
    default: return nullptr;
    }
}

// The system's text for `hr`, lower case and without the full stop, or "".
std::string systemWords(HRESULT hr) {
    wchar_t buffer[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(hr), 0, buffer, 512, nullptr);
    while (length && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' || buffer[length - 1] == L'.' ||
                      buffer[length - 1] == L' '))
        --length;
    if (!length) return std::string();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string words(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), &words[0], bytes, nullptr, nullptr);
    if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z' && !(words.size() > 1 && words[1] >= 'A' && words[1] <= 'Z'))
        words[0] = static_cast<char>(words[0] - 'A' + 'a');
    return words;
}

// ---- The file's chunks ----------------------------------------------------------

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The CRC-32 of PNG chunks (and zlib), a byte at a time.
uint32_t crc32Of(const uint8_t* data, size_t size) {
    static const struct Table {
        uint32_t entry[256];
        Table() {
            for (uint32_t n = 0; n < 256; ++n) {
                uint32_t c = n;
                for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                entry[n] = c;
            }
        }
    } table;
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) c = table.entry[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Deflate turns at most 258 bytes into 2 bits: no zlib stream holds more
// than about 1032 bytes for each byte of its own.
constexpr uint64_t kDeflateRatio = 1032;

// Walks the chunks from the signature to IEND; false with the reason when
// the file ends before IEND, claims a picture its size cannot hold, or a
// critical chunk fails its CRC (which WIC may not check; libpng refuses
// such a file too). Other damage is left to the decoder.
bool walkChunks(const uint8_t* bytes, size_t size, std::string* error) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(bytes, signature, 8) != 0) {
        *error = "not a PNG file";
        return false;
    }
    size_t at = 8;
    bool sawHeader = false;
    for (;;) {
        if (size - at < 12) {
            *error = "file ends early";
            return false;
        }
        uint32_t length = be32(bytes + at);
        const uint8_t* type = bytes + at + 4;
        const uint8_t* data = bytes + at + 8;
        if (length > size - at - 12) {
            // A header cut off is the decoder's to refuse; a cut picture is ours.
            if (!sawHeader && std::memcmp(type, "IHDR", 4) != 0) return true;
            *error = "file ends early";
            return false;
        }
        bool critical = type[0] >= 'A' && type[0] <= 'Z';
        if (critical && crc32Of(type, length + 4) != be32(data + length)) {
            *error = "damaged PNG file (" + std::string(reinterpret_cast<const char*>(type), 4) + ": CRC error)";
            return false;
        }
        if (!sawHeader) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return true;  // the decoder's words
            sawHeader = true;
            uint64_t width = be32(data), height = be32(data + 4), bitDepth = data[8], colourType = data[9];
            if (width == 0 || height == 0 || width * height > static_cast<uint64_t>(kMaxPixels)) {
                *error = unsupportedSizeWords(width, height);
                return false;
            }
            uint64_t channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
            uint64_t filteredBytes = height * (1 + (width * channels * bitDepth + 7) / 8);
            if (filteredBytes / kDeflateRatio > size) {
                *error = "file ends early: " + std::to_string(size) + " bytes cannot hold a " +
                         std::to_string(width) + " x " + std::to_string(height) + " picture";
                return false;
            }
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            return true;
        }
        at += 12 + static_cast<size_t>(length);
    }
}

// ---- Pixels from the decoder ----------------------------------------------------

// The decoder's pixel formats this reader takes as they are.
enum class Layout { Indexed, Grey, Grey16, Bgr, Bgra, Rgb48, Rgba64 };

struct PixelFormat {
    const GUID* guid;
    Layout layout;
    int bits;  // per pixel
};

const PixelFormat kDecoded[] = {
    {&GUID_WICPixelFormat1bppIndexed, Layout::Indexed, 1}, {&GUID_WICPixelFormat2bppIndexed, Layout::Indexed, 2},
    {&GUID_WICPixelFormat4bppIndexed, Layout::Indexed, 4}, {&GUID_WICPixelFormat8bppIndexed, Layout::Indexed, 8},
    {&GUID_WICPixelFormatBlackWhite, Layout::Grey, 1},     {&GUID_WICPixelFormat2bppGray, Layout::Grey, 2},
    {&GUID_WICPixelFormat4bppGray, Layout::Grey, 4},       {&GUID_WICPixelFormat8bppGray, Layout::Grey, 8},
    {&GUID_WICPixelFormat16bppGray, Layout::Grey16, 16},   {&GUID_WICPixelFormat24bppBGR, Layout::Bgr, 24},
    {&GUID_WICPixelFormat32bppBGRA, Layout::Bgra, 32},     {&GUID_WICPixelFormat48bppRGB, Layout::Rgb48, 48},
    {&GUID_WICPixelFormat64bppRGBA, Layout::Rgba64, 64},
};

const PixelFormat* decodedFormat(const GUID& guid) {
    for (const PixelFormat& f : kDecoded)
        if (IsEqualGUID(*f.guid, guid)) return &f;
    return nullptr;
}

uint32_t scale16(uint32_t v) { return (v * 255 + 32767) / 65535; }
// A sample composed onto black at alpha `a` of `top`, as the libpng reader does.
uint32_t onBlack(uint32_t c, uint32_t a, uint32_t top) { return a == top ? c : (c * a + top / 2) / top; }
uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }

// One row of the decoder's pixels to 0xRRGGBB.
struct RowDecoder {
    Layout layout = Layout::Bgr;
    int bits = 24;
    std::vector<uint32_t> palette;  // Indexed: colours composed onto black

    void run(const uint8_t* in, int32_t width, uint32_t* out) const {
        switch (layout) {
        case Layout::Indexed:
        case Layout::Grey: {
            const int perByte = 8 / bits;
            const uint32_t mask = (1u << bits) - 1;
            for (int32_t x = 0; x < width; ++x) {
                uint32_t v = bits == 8 ? in[x] : (in[x / perByte] >> (8 - bits * (x % perByte + 1))) & mask;
                out[x] = layout == Layout::Indexed ? indexed(v) : grey(v, mask);
            }
            break;
        }
        case Layout::Grey16:
            for (int32_t x = 0; x < width; ++x) {
                out[x] = greyRgb(scale16(le16(in + 2 * x)));
            }
            break;
        case Layout::Bgr:
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* p = in + 3 * x;
                out[x] = rgb(p[2], p[1], p[0]);
            }
            break;
        case Layout::Bgra:
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* p = in + 4 * x;
                out[x] = rgb(onBlack(p[2], p[3], 255), onBlack(p[1], p[3], 255), onBlack(p[0], p[3], 255));
            }
            break;
        case Layout::Rgb48:
        case Layout::Rgba64: {
            const int step = layout == Layout::Rgb48 ? 6 : 8;
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* p = in + static_cast<size_t>(step) * x;
                uint32_t r = le16(p), g = le16(p + 2), b = le16(p + 4);
                uint32_t a = step == 8 ? le16(p + 6) : 65535;
                out[x] = rgb(scale16(onBlack(r, a, 65535)), scale16(onBlack(g, a, 65535)), scale16(onBlack(b, a, 65535)));
            }
            break;
        }
        }
    }

private:
    uint32_t indexed(uint32_t v) const { return v < palette.size() ? palette[v] : 0; }
    static uint32_t grey(uint32_t v, uint32_t mask) { return greyRgb(v * 255 / mask); }
};

// The frame's palette as 0xRRGGBB composed onto black.
HRESULT paletteOf(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, std::vector<uint32_t>* out) {
    Com<IWICPalette> palette;
    HRESULT hr = factory->CreatePalette(palette.out());
    if (SUCCEEDED(hr)) hr = frame->CopyPalette(palette.get());
    WICColor colours[256];
    UINT count = 0;
    if (SUCCEEDED(hr)) hr = palette->GetColors(256, colours, &count);
    if (FAILED(hr)) return hr;
    for (UINT i = 0; i < count; ++i) {
        uint32_t c = colours[i], a = c >> 24;
        out->push_back(rgb(onBlack((c >> 16) & 0xFF, a, 255), onBlack((c >> 8) & 0xFF, a, 255), onBlack(c & 0xFF, a, 255)));
    }
    return S_OK;
}

// Rows copied from the decoder at a time: a band of about 1 MiB.
UINT bandRows(UINT stride, UINT height) {
    UINT rows = stride ? (1u << 20) / stride : 1;
    return std::max(1u, std::min(rows, height));
}

// Sets *error to "damaged PNG file (<what WIC said>)" and returns false.
bool refused(HRESULT hr, std::string* error) {
    if (hr == E_OUTOFMEMORY)
        *error = "out of memory";
    else
        *error = "damaged PNG file (" + hresultWords(hr) + ")";
    return false;
}

// ---- Writing --------------------------------------------------------------------

// An IStream over a C file, so that a failed write keeps the system's words
// (errno) for our message. It lives on the writer's stack and outlives the
// encoder holding it, so its reference count frees nothing.
class FileStream : public IStream {
public:
    explicit FileStream(std::FILE* file) : file_(file) {}
    std::FILE* file() const { return file_; }
    int writeError() const { return writeError_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISequentialStream) || IsEqualIID(iid, IID_IStream)) {
            *out = static_cast<IStream*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE Read(void* data, ULONG size, ULONG* done) override {
        size_t got = std::fread(data, 1, size, file_);
        if (done) *done = static_cast<ULONG>(got);
        return got == size ? S_OK : std::ferror(file_) ? STG_E_READFAULT : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* done) override {
        size_t put = std::fwrite(data, 1, size, file_);
        if (done) *done = static_cast<ULONG>(put);
        if (put == size) return S_OK;
        if (!writeError_) writeError_ = errno ? errno : EIO;
        return writeError_ == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        int whence = origin == STREAM_SEEK_CUR ? SEEK_CUR : origin == STREAM_SEEK_END ? SEEK_END : SEEK_SET;
        if (_fseeki64(file_, move.QuadPart, whence) != 0) return STG_E_SEEKERROR;
        if (position) position->QuadPart = static_cast<ULONGLONG>(_ftelli64(file_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return std::fflush(file_) == 0 ? S_OK : STG_E_WRITEFAULT; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        std::memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        int64_t here = _ftelli64(file_);
        if (here < 0 || _fseeki64(file_, 0, SEEK_END) != 0) return STG_E_ACCESSDENIED;
        stat->cbSize.QuadPart = static_cast<ULONGLONG>(_ftelli64(file_));
        _fseeki64(file_, here, SEEK_SET);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }

private:
    std::FILE* file_;
    int writeError_ = 0;
};

// The encoder's pixel format for a kind of PNG at `bits` per sample.
const GUID& encodedFormat(PngKind kind, int bits) {
    if (kind == PngKind::Rgb) return GUID_WICPixelFormat24bppBGR;
    static const GUID* const grey[] = {&GUID_WICPixelFormatBlackWhite, &GUID_WICPixelFormat2bppGray,
                                       &GUID_WICPixelFormat4bppGray, &GUID_WICPixelFormat8bppGray};
    static const GUID* const indexed[] = {&GUID_WICPixelFormat1bppIndexed, &GUID_WICPixelFormat2bppIndexed,
                                          &GUID_WICPixelFormat4bppIndexed, &GUID_WICPixelFormat8bppIndexed};
    int slot = bits == 1 ? 0 : bits == 2 ? 1 : bits == 4 ? 2 : 3;
    return *(kind == PngKind::Grey ? grey : indexed)[slot];
}

// Rows handed to the encoder at a time.
constexpr int32_t kRunRows = 64;

class WicPngSink : public RowSink {
public:
    WicPngSink(std::FILE* file, const ColourSummary& summary) : stream_(file) {
        layout_ = pngLayoutFor(summary);
    }

    bool begin(int32_t width, int32_t height) override {
        width_ = width;
        HRESULT hr = S_OK;
        IWICImagingFactory* factory = session.factory(&hr);
        if (!factory) return fail("cannot start the imaging component", hr);
        hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder_.out());
        if (SUCCEEDED(hr)) hr = encoder_->Initialize(&stream_, WICBitmapEncoderNoCache);
        if (SUCCEEDED(hr)) hr = encoder_->CreateNewFrame(frame_.out(), options_.out());
        if (SUCCEEDED(hr)) chooseFilter();
        if (SUCCEEDED(hr)) hr = frame_->Initialize(options_.get());
        if (SUCCEEDED(hr)) hr = frame_->SetSize(static_cast<UINT>(width), static_cast<UINT>(height));
        if (FAILED(hr)) return fail("cannot start the PNG encoder", hr);
        if (!choosePixelFormat()) return false;
        if (layout_.kind == PngKind::Palette && !setPalette(factory)) return false;
        stride_ = pngRowBytes(layout_, width);
        run_.assign(stride_ * kRunRows, 0);
        return true;
    }

    bool row(const uint32_t* pixels) override {
        packPngRow(layout_, SampleOrder::Bgr, pixels, width_, run_.data() + stride_ * static_cast<size_t>(rows_));
        return ++rows_ < kRunRows || writeRun();
    }

    bool finish() override {
        if (rows_ && !writeRun()) return false;
        HRESULT hr = frame_->Commit();
        if (SUCCEEDED(hr)) hr = encoder_->Commit();
        if (FAILED(hr)) return fail("cannot finish the PNG file", hr);
        if (std::fflush(stream_.file()) != 0) return writeFailed(errno);
        return true;
    }
    std::string error() const override { return error_; }

private:
    // Row filters as the libpng build has them: Paeth on RGB rows, none on
    // palette and grey ones (whose bytes are no quantities). An encoder
    // without the option keeps its own choice.
    void chooseFilter() {
        PROPBAG2 option = {};
        option.pstrName = const_cast<LPOLESTR>(L"FilterOption");
        VARIANT value;
        std::memset(&value, 0, sizeof value);
        value.vt = VT_UI1;
        value.bVal = static_cast<BYTE>(layout_.kind == PngKind::Rgb ? WICPngFilterPaeth : WICPngFilterNone);
        options_->Write(1, &option, &value);
    }

    // Asks for the format of our kind; an encoder that offers another one
    // gets 24-bit BGR, which holds any picture.
    bool choosePixelFormat() {
        format_ = encodedFormat(layout_.kind, layout_.bits);
        WICPixelFormatGUID asked = format_;
        HRESULT hr = frame_->SetPixelFormat(&format_);
        if (SUCCEEDED(hr) && !IsEqualGUID(asked, format_)) {
            layout_ = PngLayout();  // RGB
            format_ = GUID_WICPixelFormat24bppBGR;
            hr = frame_->SetPixelFormat(&format_);
            if (SUCCEEDED(hr) && !IsEqualGUID(format_, GUID_WICPixelFormat24bppBGR))
                hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        }
        return SUCCEEDED(hr) || fail("cannot choose the PNG's pixel format", hr);
    }

    bool setPalette(IWICImagingFactory* factory) {
        std::vector<WICColor> colours;
        for (uint32_t c : layout_.index.colours()) colours.push_back(0xFF000000u | c);
        Com<IWICPalette> palette;
        HRESULT hr = factory->CreatePalette(palette.out());
        if (SUCCEEDED(hr)) hr = palette->InitializeCustom(colours.data(), static_cast<UINT>(colours.size()));
        if (SUCCEEDED(hr)) hr = frame_->SetPalette(palette.get());
        return SUCCEEDED(hr) || fail("cannot give the PNG its palette", hr);
    }

    bool writeRun() {
        HRESULT hr = frame_->WritePixels(static_cast<UINT>(rows_), static_cast<UINT>(stride_),
                                         static_cast<UINT>(stride_ * static_cast<size_t>(rows_)), run_.data());
        rows_ = 0;
        return SUCCEEDED(hr) || fail("cannot write the PNG's rows", hr);
    }

    // A failure in words: the system's words for a failed write (as the
    // other writers give them), else what WIC said.
    bool fail(const char* doing, HRESULT hr) {
        if (stream_.writeError()) return writeFailed(stream_.writeError());
        error_ = hr == E_OUTOFMEMORY ? "out of memory" : std::string(doing) + " (" + hresultWords(hr) + ")";
        return false;
    }
    bool writeFailed(int error) {
        error_ = std::strerror(error);
        if (!error_.empty()) error_[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(error_[0])));
        return false;
    }

    FileStream stream_;
    // Declared after the stream: released before it.
    Com<IWICBitmapEncoder> encoder_;
    Com<IWICBitmapFrameEncode> frame_;
    Com<IPropertyBag2> options_;
    PngLayout layout_;
    WICPixelFormatGUID format_ = GUID_WICPixelFormat24bppBGR;
    int32_t width_ = 0;
    size_t stride_ = 0;
    std::vector<uint8_t> run_;  // up to kRunRows packed rows
    int32_t rows_ = 0;          // rows in run_
    std::string error_;
};

}  // namespace

std::string hresultWords(long hresult) {
    HRESULT hr = static_cast<HRESULT>(hresult);
    const char* known = imagingCodeWords(hr);
    std::string words = known ? known : systemWords(hr);
    char number[16];
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(hr));
    return words.empty() ? std::string("error ") + number : words + " (" + number + ")";
}

bool decodePng(const uint8_t* bytes, size_t size, Raster* out, std::string* error) {
    RowDecoder rows;
    if (!walkChunks(bytes, size, error)) return false;
    HRESULT hr = S_OK;
    IWICImagingFactory* factory = session.factory(&hr);
    if (!factory) {
        *error = "cannot start the imaging component (" + hresultWords(hr) + ")";
        return false;
    }
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    hr = factory->CreateStream(stream.out());
    if (SUCCEEDED(hr)) hr = stream->InitializeFromMemory(const_cast<BYTE*>(bytes), static_cast<DWORD>(size));
    if (SUCCEEDED(hr)) hr = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.out());
    if (SUCCEEDED(hr)) hr = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.out());
    UINT width = 0, height = 0;
    WICPixelFormatGUID format = GUID_WICPixelFormatUndefined;
    if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
    if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&format);
    if (FAILED(hr)) return refused(hr, error);
    if (width == 0 || height == 0 || uint64_t(width) * height > static_cast<uint64_t>(kMaxPixels)) {
        *error = unsupportedSizeWords(width, height);
        return false;
    }

    // A format this reader does not take as it is goes through WIC's
    // converter to 8-bit BGRA.
    Com<IWICFormatConverter> converter;
    IWICBitmapSource* pixels = frame.get();
    const PixelFormat* known = decodedFormat(format);
    if (!known) {
        hr = factory->CreateFormatConverter(converter.out());
        if (SUCCEEDED(hr))
            hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom);
        if (FAILED(hr)) return refused(hr, error);
        pixels = converter.get();
        known = decodedFormat(GUID_WICPixelFormat32bppBGRA);
    }
    rows.layout = known->layout;
    rows.bits = known->bits;
    if (rows.layout == Layout::Indexed && FAILED(hr = paletteOf(factory, frame.get(), &rows.palette)))
        return refused(hr, error);

    const UINT stride = static_cast<UINT>((uint64_t(width) * known->bits + 7) / 8);
    const UINT band = bandRows(stride, height);
    std::vector<uint8_t> buffer(static_cast<size_t>(stride) * band);
    out->allocate(static_cast<int32_t>(width), static_cast<int32_t>(height));
    for (UINT y = 0; y < height; y += band) {
        UINT count = std::min(band, height - y);
        WICRect rect = {0, static_cast<INT>(y), static_cast<INT>(width), static_cast<INT>(count)};
        hr = pixels->CopyPixels(&rect, stride, stride * count, buffer.data());
        if (FAILED(hr)) {
            *out = Raster();
            return refused(hr, error);
        }
        for (UINT k = 0; k < count; ++k)
            rows.run(buffer.data() + static_cast<size_t>(stride) * k, static_cast<int32_t>(width),
                     out->pixels.data() + static_cast<size_t>(y + k) * width);
    }
    return true;
}

std::unique_ptr<RowSink> pngSink(std::FILE* file, const ColourSummary& summary) {
    return std::unique_ptr<RowSink>(new WicPngSink(file, summary));
}

}  // namespace wic
}  // namespace xwdconv
