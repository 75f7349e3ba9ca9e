// xwdwic_tests - the registered XWD codec seen as any WIC program sees it:
// through WIC's public API only (the imaging factory, its decoders found by
// the files' first bytes, the component enumerator, format converters,
// encoders chosen by container format). The codec's DLL is never loaded by
// name. Run under Wine by the Windows suites after regsvr32; each command
// takes many files, so one start of the program covers a whole table.
//
//   xwdwic_tests decode OUT FILE...     every FILE decoded; OUT\NAME.ppm (P6)
//                                       for the suite to compare with the
//                                       Linux build's decode, and
//                                       OUT\NAME.again.xwd written back
//                                       through the encoder; then all of
//                                       them again on four threads at once
//   xwdwic_tests refuse FILE...         each must end in a WINCODEC_ERR_ result
//   xwdwic_tests survive FILE...        each decodes, or ends in a WINCODEC_ERR_ result
//   xwdwic_tests encode OUT             a picture in every pixel format through
//                                       the encoder: OUT\enc-FORMAT.xwd and the
//                                       pixels it must hold, OUT\enc-FORMAT.ppm
//   xwdwic_tests registered             the component enumerator and the
//                                       codec's info (run while registered)
//   xwdwic_tests absent FILE            no decoder for FILE (run after regsvr32 /u)
//   xwdwic_tests keys present|absent    the codec's registry keys are all there,
//                                       or none of them (.xwd included)
//
// Prints one line a failure and a closing count; exits 1 on any failure.
// "pattern: no" in the decode lines says WIC did not find the decoder by
// the file's bytes and the decode went through the CLSID.
#include "com_object.h"  // Com<T>, a reference held and released

#include <windows.h>
#include <objidl.h>
#include <wincodec.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The codec's decoder and container format (plugins/wic/codec_ids.h; kept
// here as a program outside the codec would know them).
const GUID kDecoderClsid = {0x96b9f6f6, 0x81a9, 0x479d, {0x93, 0xd1, 0xb9, 0x63, 0x66, 0x9f, 0x7f, 0x34}};
const GUID kContainerFormat = {0x817ee0e7, 0xfc52, 0x4361, {0xbb, 0x49, 0x30, 0x5f, 0x1d, 0xea, 0x30, 0xa0}};

std::atomic<int> failures{0};  // counted from the decode threads too
std::atomic<int> checks{0};

// Counts the failure and prints it at once. The status is printed also for checks that pass none,
// so 0x00000000 in a line can mean that the check had no result to show.
void failf(const wchar_t* file, const char* what, HRESULT status = S_OK) {
    ++failures;
    std::printf("FAIL: %ls: %s (0x%08lx)\n", file, what, static_cast<unsigned long>(status));
}
// Hands `ok` back, so that a caller can stop where the next step needs this one, or ignore the
// answer and go on to further checks. `checks` grows on both outcomes, so the closing line counts
// every attempt.
bool check(bool ok, const wchar_t* file, const char* what, HRESULT status = S_OK) {
    ++checks;
    if (!ok) failf(file, what, status);
    return ok;
}
// Compares the upper half of the result, which holds the failure bit and WIC's facility:
// 0x88982F50 is cut to 0x88980000 and passes, while E_FAIL (0x80004005) and E_OUTOFMEMORY
// (0x8007000E) do not. A general failure therefore counts against the codec in hostileOne.
bool isCodecError(HRESULT status) { return (static_cast<uint32_t>(status) & 0xFFFF0000u) == 0x88980000u; }

using xwdwic::Com;

// Made in wmain once COM is up, then shared by the commands and the decode threads. It has to be
// reset before CoUninitialize, since the destructor of a global would release it only after COM
// has gone.
Com<IWICImagingFactory> factory;

// A file that can't be opened gives the same empty vector as an empty file, and nothing is counted
// here.
std::vector<uint8_t> readWhole(const wchar_t* name) {
    std::vector<uint8_t> bytes;
    FILE* f = _wfopen(name, L"rb");
    if (!f) return bytes;
    uint8_t piece[65536];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, f)) > 0) bytes.insert(bytes.end(), piece, piece + got);
    std::fclose(f);
    return bytes;
}

std::wstring baseName(const wchar_t* path) {
    std::wstring p = path;
    // The folder goes first, so a dot in a folder's name can't be taken for the extension's:
    // out.d\a.b.xwd becomes a.b.xwd and then a.b. Files of one decode run need different base
    // names, as their outputs are named by this alone.
    const size_t slash = p.find_last_of(L"\\/");
    if (slash != std::wstring::npos) p = p.substr(slash + 1);
    const size_t dot = p.rfind(L'.');
    return dot == std::wstring::npos ? p : p.substr(0, dot);
}

bool writePpm(const std::wstring& name, UINT width, UINT height, const std::vector<uint8_t>& rgb) {
    // Binary mode keeps the C library from writing a sample of 0x0A as two bytes.
    FILE* f = _wfopen(name.c_str(), L"wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%u %u\n255\n", width, height);
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    // fclose stands first so that the file is closed after a short write too. Its result counts
    // because buffered bytes may fail to reach the disk only there.
    return std::fclose(f) == 0 && ok;
}

// ---- A decoded frame as red, green, blue bytes ----

struct Frame {
    UINT width = 0, height = 0;
    WICPixelFormatGUID format = {};
    UINT bits = 0;
    // Bytes from one row of `pixels` to the next, a multiple of 4 and so often more than the
    // pixels fill.
    UINT stride = 0;
    std::vector<uint8_t> pixels;   // CopyPixels of the whole frame
    // Looked up by pixel value, each entry 0xAARRGGBB. Stays empty for a 24bppBGR frame.
    std::vector<WICColor> colours;  // indexed formats
    // Three bytes a pixel with no padding between rows: the common form in which frames of
    // different pixel formats are compared and PPM files written.
    std::vector<uint8_t> rgb;
};

// 0 stands for a format the tests don't expect of the codec; readFrame turns it into a failed
// check and E_FAIL. The other values decide how readFrame and expectedRow take a row apart, so a
// new format needs a branch in both.
UINT bitsOf(const WICPixelFormatGUID& f) {
    if (IsEqualGUID(f, GUID_WICPixelFormat1bppIndexed)) return 1;
    if (IsEqualGUID(f, GUID_WICPixelFormat8bppIndexed)) return 8;
    if (IsEqualGUID(f, GUID_WICPixelFormat24bppBGR)) return 24;
    return 0;
}

// Everything a program learns from one frame, checked on the way.
HRESULT readFrame(IWICBitmapFrameDecode* frame, const wchar_t* file, Frame* out) {
    // A call that fails ends the reading with its status, while a wrong property, such as another
    // resolution, is only counted and the reading goes on. A frame can thus be reported for
    // several things in one run.
    HRESULT status = frame->GetSize(&out->width, &out->height);
    if (SUCCEEDED(status)) status = frame->GetPixelFormat(&out->format);
    if (FAILED(status)) return status;
    out->bits = bitsOf(out->format);
    if (!check(out->bits != 0, file, "pixel format other than 1bppIndexed, 8bppIndexed, 24bppBGR")) return E_FAIL;
    double dpiX = 0, dpiY = 0;
    status = frame->GetResolution(&dpiX, &dpiY);
    check(SUCCEEDED(status) && dpiX == 96.0 && dpiY == 96.0, file, "resolution other than 96 dpi", status);
    Com<IWICBitmapSource> thumbnail;
    // Success would mean that there is a thumbnail, and another failure code is wrong as well:
    // this one tells a program that the picture simply has none.
    check(frame->GetThumbnail(thumbnail.out()) == WINCODEC_ERR_CODECNOTHUMBNAIL, file, "a thumbnail");

    // Rounds a row up to whole 32-bit words. 37 pixels of 1 bit make (37 + 31) / 32 = 2 words, 8
    // bytes; of 24 bits (888 + 31) / 32 = 28 words, 112 bytes, of which the pixels fill 111.
    out->stride = ((out->width * out->bits + 31) / 32) * 4;
    out->pixels.assign(static_cast<size_t>(out->stride) * out->height, 0);
    // The null rectangle asks for the whole frame. checkRectangles later takes these rows as the
    // truth for its smaller copies.
    status = frame->CopyPixels(nullptr, out->stride, static_cast<UINT>(out->pixels.size()), out->pixels.data());
    if (FAILED(status)) return status;

    if (out->bits <= 8) {
        Com<IWICPalette> palette;
        status = factory->CreatePalette(palette.out());
        if (SUCCEEDED(status)) status = frame->CopyPalette(palette.get());
        UINT count = 0;
        if (SUCCEEDED(status)) status = palette->GetColorCount(&count);
        if (FAILED(status)) return status;
        // The count sizes the vector first, then GetColors fills at most that many and puts the
        // number it gave back into `count`.
        out->colours.assign(count, 0);
        status = palette->GetColors(count, out->colours.data(), &count);
        if (FAILED(status)) return status;
        // A 1-bit index can be 0 or 1, so two colours are the least. An 8-bit frame may come with
        // fewer than 256; an index past the end turns black in the loop below.
        check(count >= (1u << out->bits) || out->bits == 8, file, "palette shorter than the indexes");
    } else {
        // This palette is made only to be offered to CopyPalette: a BGR frame must answer with the
        // code for a missing palette, and not succeed with an empty one.
        Com<IWICPalette> palette;
        factory->CreatePalette(palette.out());
        check(frame->CopyPalette(palette.get()) == WINCODEC_ERR_PALETTEUNAVAILABLE, file, "palette of a BGR frame");
    }

    out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
    for (UINT y = 0; y < out->height; ++y) {
        const uint8_t* row = out->pixels.data() + static_cast<size_t>(y) * out->stride;
        uint8_t* o = out->rgb.data() + static_cast<size_t>(y) * out->width * 3;
        for (UINT x = 0; x < out->width; ++x, o += 3) {
            if (out->bits == 24) {
                // The bytes lie blue, green, red in memory and are turned round here into the
                // order a PPM file needs.
                o[0] = row[3 * x + 2], o[1] = row[3 * x + 1], o[2] = row[3 * x];
                continue;
            }
            // The leftmost of eight 1-bit pixels is the highest bit of its byte: x = 10 reads
            // row[1] and shifts it right by 7 - 2 = 5. An 8-bit row holds the index itself.
            const UINT index = out->bits == 8 ? row[x] : (row[x >> 3] >> (7 - (x & 7))) & 1;
            const WICColor c = index < out->colours.size() ? out->colours[index] : 0;
            // A WICColor of 0xFF43B5F2 gives 0x43, 0xB5 and 0xF2; the casts cut off what lies
            // above each channel, alpha included.
            o[0] = static_cast<uint8_t>(c >> 16), o[1] = static_cast<uint8_t>(c >> 8), o[2] = static_cast<uint8_t>(c);
        }
    }
    return S_OK;
}

// Bits [x, x + w) of a 1-bit row, or bytes of an 8 or 24-bit one, as the
// rectangle copy must give them (bits past the rectangle zero).
std::vector<uint8_t> expectedRow(const Frame& f, UINT y, UINT x, UINT w) {
    // In a 1-bit row with x = 3 and w = 10, bit 3 of the row becomes bit 0 of the result, and bit
    // 8, the top of the row's second byte, becomes bit 5. The result has two bytes, the last six
    // bits of them zero. At 8 and 24 bits the pixels start on bytes and are copied as they are.
    const uint8_t* row = f.pixels.data() + static_cast<size_t>(y) * f.stride;
    if (f.bits != 1) return std::vector<uint8_t>(row + x * (f.bits / 8), row + (x + w) * (f.bits / 8));
    std::vector<uint8_t> out((w + 7) / 8, 0);
    for (UINT i = 0; i < w; ++i)
        if ((row[(x + i) >> 3] >> (7 - ((x + i) & 7))) & 1) out[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
    return out;
}

// CopyPixels of rectangles (corners, single pixels, strips starting within
// a byte) at strides longer than a row, against the whole frame; then the
// refusals of rectangles outside the frame and buffers too small.
void checkRectangles(IWICBitmapFrameDecode* frame, const Frame& f, const wchar_t* file) {
    const UINT w = f.width, h = f.height;
    // For a frame of 37 x 23 these are the first pixel, the last one at (36, 22), a strip of 25
    // pixels from x = 12, columns 3 to 36 at full height, and a block of 19 x 11 from (18, 5). In
    // a 1-bit frame the starts 12, 3 and 18 all lie within a byte, which makes the codec shift.
    const WICRect rects[] = {
        {0, 0, 1, 1},
        {static_cast<INT>(w - 1), static_cast<INT>(h - 1), 1, 1},
        {static_cast<INT>(w / 3), static_cast<INT>(h / 2), static_cast<INT>(w - w / 3), 1},
        {static_cast<INT>(w > 3 ? 3 : 0), 0, static_cast<INT>(w > 3 ? w - 3 : w), static_cast<INT>(h)},
        {static_cast<INT>(w / 2), static_cast<INT>(h / 4), static_cast<INT>((w + 1) / 2), static_cast<INT>(h > 1 ? h / 2 : 1)},
    };
    for (const WICRect& r : rects) {
        if (r.Width <= 0 || r.Height <= 0 || r.X + r.Width > static_cast<INT>(w)) continue;
        // 25 pixels of 1 bit take (25 + 7) / 8 = 4 bytes, so the stride is 9. The buffer is filled
        // with 0xA5 so that the loop below can see whether bytes 4 to 8 of each row were left
        // alone.
        const UINT rowBytes = (static_cast<UINT>(r.Width) * f.bits + 7) / 8;
        const UINT stride = rowBytes + 5;  // an odd stride, longer than a row
        std::vector<uint8_t> buffer(static_cast<size_t>(stride) * r.Height, 0xA5);
        const HRESULT status = frame->CopyPixels(&r, stride, static_cast<UINT>(buffer.size()), buffer.data());
        if (!check(SUCCEEDED(status), file, "CopyPixels of a rectangle", status)) continue;
        bool same = true, paddingKept = true;
        for (INT y = 0; y < r.Height; ++y) {
            const std::vector<uint8_t> want = expectedRow(f, static_cast<UINT>(r.Y + y), static_cast<UINT>(r.X),
                                                          static_cast<UINT>(r.Width));
            const uint8_t* got = buffer.data() + static_cast<size_t>(y) * stride;
            same = same && std::memcmp(got, want.data(), want.size()) == 0;
            for (UINT i = rowBytes; i < stride; ++i) paddingKept = paddingKept && got[i] == 0xA5;
        }
        check(same, file, "a rectangle differs from the same pixels of the whole frame");
        check(paddingKept, file, "CopyPixels wrote past a row into the stride's padding");
    }
    // The buffer holds a whole frame and 16 bytes more, and the two one-row rectangles come with a
    // stride longer than a row. Nothing but the rectangle itself is then a reason to refuse the
    // call.
    const UINT rowBytes = (w * f.bits + 7) / 8;
    std::vector<uint8_t> buffer(static_cast<size_t>(rowBytes) * h + 16);
    const WICRect outside = {static_cast<INT>(w) - 1, 0, 2, 1};
    const WICRect negative = {-1, 0, 1, 1};
    check(frame->CopyPixels(&outside, rowBytes + 8, static_cast<UINT>(buffer.size()), buffer.data()) == E_INVALIDARG,
          file, "a rectangle past the right edge is not E_INVALIDARG");
    check(frame->CopyPixels(&negative, rowBytes + 8, static_cast<UINT>(buffer.size()), buffer.data()) == E_INVALIDARG,
          file, "a rectangle at x = -1 is not E_INVALIDARG");
    // A row of one byte has 0 as its shorter stride. The buffer is large enough here, so it is the
    // stride that must be refused.
    check(frame->CopyPixels(nullptr, rowBytes > 1 ? rowBytes - 1 : 0, static_cast<UINT>(buffer.size()),
                            buffer.data()) == E_INVALIDARG,
          file, "a stride shorter than a row is not E_INVALIDARG");
    // With rows packed at rowBytes the least size is rowBytes * h: 5 * 23 = 115 bytes for a 1-bit
    // frame of 37 x 23, so 114 must be refused. The code wanted differs from the one for a bad
    // rectangle or stride.
    check(frame->CopyPixels(nullptr, rowBytes, rowBytes * h - 1, buffer.data()) == WINCODEC_ERR_INSUFFICIENTBUFFER,
          file, "a buffer one byte short is not WINCODEC_ERR_INSUFFICIENTBUFFER");
}

// The frame through WIC's own converter to 32bppBGRA: the same colours, opaque.
void checkConverter(IWICBitmapFrameDecode* frame, const Frame& f, const wchar_t* file) {
    // Here WIC, not this program, is the frame's caller: the converter asks it for pixels and,
    // when it is indexed, for colours, so the frame is also tested as the source of a chain.
    Com<IWICFormatConverter> converter;
    HRESULT status = factory->CreateFormatConverter(converter.out());
    if (SUCCEEDED(status))
        status = converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom);
    std::vector<uint8_t> bgra(static_cast<size_t>(f.width) * f.height * 4);
    if (SUCCEEDED(status))
        status = converter->CopyPixels(nullptr, f.width * 4, static_cast<UINT>(bgra.size()), bgra.data());
    if (!check(SUCCEEDED(status), file, "conversion to 32bppBGRA", status)) return;
    bool same = true;
    // The converter gives blue, green, red, alpha and `rgb` holds red, green, blue, hence the
    // crossed offsets. The loop ends at the first pixel that differs.
    for (size_t i = 0, n = static_cast<size_t>(f.width) * f.height; i < n && same; ++i)
        same = bgra[4 * i] == f.rgb[3 * i + 2] && bgra[4 * i + 1] == f.rgb[3 * i + 1] &&
               bgra[4 * i + 2] == f.rgb[3 * i] && bgra[4 * i + 3] == 255;
    check(same, file, "32bppBGRA from WIC's converter differs from the frame's colours");
}

// Writes `source` through the XWD encoder (picked by container format)
// into `name`.
HRESULT encodeSource(IWICBitmapSource* source, const std::wstring& name, const WICPixelFormatGUID* asked,
                     IWICPalette* palette) {
    // Each step runs only when those before it succeeded, so the status returned is that of the
    // first failure. The order is the one WIC asks for: the frame is initialized before its size,
    // format and palette are set, these come before the rows, and the frame is committed before
    // the encoder.
    Com<IWICStream> stream;
    HRESULT status = factory->CreateStream(stream.out());
    if (SUCCEEDED(status)) status = stream->InitializeFromFilename(name.c_str(), GENERIC_WRITE);
    Com<IWICBitmapEncoder> encoder;
    if (SUCCEEDED(status)) status = factory->CreateEncoder(kContainerFormat, nullptr, encoder.out());
    if (SUCCEEDED(status)) status = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    if (SUCCEEDED(status)) status = encoder->CreateNewFrame(frame.out(), options.out());
    if (SUCCEEDED(status)) status = frame->Initialize(options.get());
    UINT width = 0, height = 0;
    if (SUCCEEDED(status)) status = source->GetSize(&width, &height);
    if (SUCCEEDED(status)) status = frame->SetSize(width, height);
    WICPixelFormatGUID format;
    if (SUCCEEDED(status)) status = source->GetPixelFormat(&format);
    // `asked` replaces the source's own format in the request; null keeps it. SetPixelFormat can
    // answer with another format in the same variable, as the 32bppPBGRA case in encodeAll shows.
    if (SUCCEEDED(status) && asked) format = *asked;
    if (SUCCEEDED(status)) status = frame->SetPixelFormat(&format);
    if (SUCCEEDED(status) && palette) status = frame->SetPalette(palette);
    if (SUCCEEDED(status)) status = frame->WriteSource(source, nullptr);
    if (SUCCEEDED(status)) status = frame->Commit();
    if (SUCCEEDED(status)) status = encoder->Commit();
    return status;
}

// ---- Commands ----

HRESULT decoderFromStream(const std::vector<uint8_t>& bytes, IWICBitmapDecoder** decoder, IWICStream** stream) {
    // The memory stream reads the caller's bytes in place, so `bytes` has to stay alive and
    // unchanged while the stream is in use. The const_cast only suits the signature, as decoding
    // just reads. The stream goes back to the caller, who holds it beside the decoder.
    HRESULT status = factory->CreateStream(stream);
    if (SUCCEEDED(status))
        status = (*stream)->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    // No vendor is preferred (the null), and WIC picks the decoder by the registered patterns.
    // Bytes that fit none of them fail here, before a codec has seen them.
    if (SUCCEEDED(status))
        status = factory->CreateDecoderFromStream(*stream, nullptr, WICDecodeMetadataCacheOnDemand, decoder);
    return status;
}

// The decoder by CLSID, on a stream of the file's bytes.
HRESULT decoderByClsid(const std::vector<uint8_t>& bytes, IWICBitmapDecoder** decoder, IWICStream** stream) {
    HRESULT status = factory->CreateStream(stream);
    if (SUCCEEDED(status))
        status = (*stream)->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    // Making the class directly leaves WIC's lookup out, so Initialize, which the lookup would
    // have called, must be called here, and the codec itself has to judge the bytes.
    if (SUCCEEDED(status))
        status = CoCreateInstance(kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder,
                                  reinterpret_cast<void**>(decoder));
    if (SUCCEEDED(status)) status = (*decoder)->Initialize(*stream, WICDecodeMetadataCacheOnDemand);
    return status;
}

// Each file's colours from the one-at-a-time pass, for the threads.
std::vector<std::vector<uint8_t>> decodedColours;

void decodeOne(const wchar_t* file, const std::wstring& outFolder) {
    // The slot is added before anything can return, so slot i stays file i for decodeInThreads. A
    // return on the way leaves it empty, and the threads pass over empty slots.
    decodedColours.emplace_back();
    // By name, found by the first bytes.
    Com<IWICBitmapDecoder> decoder;
    HRESULT status =
        factory->CreateDecoderFromFilename(file, nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, decoder.out());
    bool byPattern = SUCCEEDED(status);
    GUID container = {};
    // Another installed decoder might have taken the file, so success alone doesn't show that this
    // codec was found; the container format must be its own.
    if (byPattern) byPattern = SUCCEEDED(decoder->GetContainerFormat(&container)) && container == kContainerFormat;
    const std::vector<uint8_t> bytes = readWhole(file);
    Com<IWICStream> stream;
    if (!byPattern) status = decoderByClsid(bytes, decoder.out(), stream.out());
    if (!check(SUCCEEDED(status), file, "no decoder", status)) return;

    UINT count = 0;
    check(SUCCEEDED(decoder->GetFrameCount(&count)) && count == 1, file, "frame count other than 1");
    Com<IWICBitmapFrameDecode> frame;
    status = decoder->GetFrame(0, frame.out());
    if (!check(SUCCEEDED(status), file, "GetFrame(0)", status)) return;
    Com<IWICBitmapFrameDecode> second;
    // The frame count must be more than a number: index 1 has to be refused after index 0 was
    // given.
    check(FAILED(decoder->GetFrame(1, second.out())), file, "a second frame");
    Com<IWICBitmapDecoderInfo> info;
    check(SUCCEEDED(decoder->GetDecoderInfo(info.out())), file, "GetDecoderInfo");
    Frame f;
    status = readFrame(frame.get(), file, &f);
    if (!check(SUCCEEDED(status), file, "decode", status)) return;
    check(writePpm(outFolder + L"\\" + baseName(file) + L".ppm", f.width, f.height, f.rgb), file, "writing the PPM");

    // The same bytes from a memory stream, found by pattern too.
    Com<IWICBitmapDecoder> fromMemory;
    Com<IWICStream> memory;
    status = decoderFromStream(bytes, fromMemory.out(), memory.out());
    // Follows the way the file itself was opened. Without a pattern match the result of the lookup
    // above is dropped and the class made directly.
    if (!byPattern) status = decoderByClsid(bytes, fromMemory.out(), memory.out());
    Com<IWICBitmapFrameDecode> memoryFrame;
    if (SUCCEEDED(status)) status = fromMemory->GetFrame(0, memoryFrame.out());
    Frame m;
    if (SUCCEEDED(status)) status = readFrame(memoryFrame.get(), file, &m);
    // The inner check is made only after a successful read, as `m` would otherwise be half filled.
    // The format is compared too, since frames of different formats can give the same colours.
    if (check(SUCCEEDED(status), file, "decode from a memory stream", status))
        check(m.rgb == f.rgb && IsEqualGUID(m.format, f.format), file, "a memory stream decodes otherwise");

    checkRectangles(frame.get(), f, file);
    checkConverter(frame.get(), f, file);

    // Back to XWD through the encoder, in the frame's own format.
    status = encodeSource(frame.get(), outFolder + L"\\" + baseName(file) + L".again.xwd", nullptr, nullptr);
    check(SUCCEEDED(status), file, "encoding the frame again", status);
    // Kept even when the encoding above failed, since that says nothing against the decoded
    // colours.
    decodedColours.back() = f.rgb;
    std::printf("%ls: %ux%u %u bpp, pattern: %s\n", file, f.width, f.height, f.bits, byPattern ? "yes" : "no");
}

// The codec is registered as free-threaded: four threads decode every
// file at once, each its own decoder, and must see what one at a time saw.
void decodeInThreads(int count, wchar_t** files) {
    std::vector<std::thread> threads;
    // One counter a thread, written by that thread alone and read after the joins, so it needs no
    // lock. decodedColours is only read while the threads run and must not grow then.
    std::vector<int> wrong(4, 0);
    // `t` is captured by value because the loop changes it while the threads start; the other
    // names are references, kept alive by the joins below. The threads make no CoInitializeEx call
    // of their own: they fall into the multithreaded apartment that wmain opened.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < count; ++i) {
                // With 10 files the threads start at 0, 2, 5 and 7 and wrap round at the end, so
                // each still decodes all of them. With no files the loop body isn't reached, and
                // nothing is divided by zero.
                const int at = (i + t * count / 4) % count;  // each thread from another file on
                if (decodedColours[static_cast<size_t>(at)].empty()) continue;
                Com<IWICBitmapDecoder> decoder;
                Com<IWICBitmapFrameDecode> frame;
                HRESULT status = factory->CreateDecoderFromFilename(files[at], nullptr, GENERIC_READ,
                                                                    WICDecodeMetadataCacheOnDemand, decoder.out());
                if (SUCCEEDED(status)) status = decoder->GetFrame(0, frame.out());
                Frame f;
                if (SUCCEEDED(status)) status = readFrame(frame.get(), files[at], &f);
                // A decode that fails counts like one with other colours. The checks inside
                // readFrame are counted from here as well.
                if (FAILED(status) || f.rgb != decodedColours[static_cast<size_t>(at)]) ++wrong[static_cast<size_t>(t)];
            }
        });
    for (std::thread& t : threads) t.join();
    // One check for each thread, however many files it got wrong.
    for (int w : wrong) check(w == 0, L"four threads", "a decode differs from the one-at-a-time one");
}

// A hostile file: every step either succeeds or ends in a codec error;
// `mustFail` files must fail somewhere. Both ways in: WIC's own lookup and
// the decoder by CLSID on a stream (so the codec itself meets the bytes
// even where no pattern matches).
void hostileOne(const wchar_t* file, bool mustFail) {
    const std::vector<uint8_t> bytes = readWhole(file);
    // Each way starts afresh from the same bytes. The first refusal leaves the later steps out,
    // and its status is the one judged at the end.
    for (int way = 0; way < 2; ++way) {
        Com<IWICBitmapDecoder> decoder;
        Com<IWICStream> stream;
        HRESULT status = way == 0 ? decoderFromStream(bytes, decoder.out(), stream.out())
                                  : decoderByClsid(bytes, decoder.out(), stream.out());
        Com<IWICBitmapFrameDecode> frame;
        if (SUCCEEDED(status)) status = decoder->GetFrame(0, frame.out());
        UINT width = 0, height = 0;
        if (SUCCEEDED(status)) status = frame->GetSize(&width, &height);
        if (SUCCEEDED(status)) {
            std::vector<uint8_t> pixels;
            try {
                // Four bytes a pixel leave room for each format bitsOf knows, the widest having
                // three. The 4 bytes added keep the buffer from being empty.
                pixels.resize(static_cast<size_t>(width) * height * 4 + 4);
            } catch (...) {
                // A size that memory can't hold becomes a result isCodecError doesn't accept, so
                // it is reported as a failure: the codec is expected to refuse such a header
                // itself, before GetSize gives the numbers out.
                status = E_OUTOFMEMORY;
            }
            if (SUCCEEDED(status))
                status = frame->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size()), pixels.data());
        }
        const char* wayName = way == 0 ? "through WIC's lookup" : "through the CLSID";
        if (SUCCEEDED(status)) {
            // A decode that works is a passed check for `survive` and a failed one for `refuse`.
            check(!mustFail, file, way == 0 ? "decoded through WIC's lookup" : "decoded through the CLSID");
        } else {
            char what[96];
            std::snprintf(what, sizeof what, "a failure other than WINCODEC_ERR_ %s", wayName);
            check(isCodecError(status), file, what, status);
        }
    }
}

// One picture in every pixel format the encoder takes, and some it
// converts: OUT\enc-NAME.xwd and the colours it must hold, OUT\enc-NAME.ppm.
void encodeAll(const std::wstring& outFolder) {
    // `bits` sizes the rows and mostly picks the branch that fills them; the GUID tells formats of
    // equal depth apart. `indexed` says that a palette goes with the pixels, so 8bppGray, with
    // none, has it false.
    struct Case {
        const wchar_t* name;
        const WICPixelFormatGUID* format;
        UINT bits;
        bool indexed;
    };
    const Case cases[] = {
        {L"1bppIndexed", &GUID_WICPixelFormat1bppIndexed, 1, true},
        {L"2bppIndexed", &GUID_WICPixelFormat2bppIndexed, 2, true},  // written at 4 bits
        {L"4bppIndexed", &GUID_WICPixelFormat4bppIndexed, 4, true},
        {L"8bppIndexed", &GUID_WICPixelFormat8bppIndexed, 8, true},
        {L"16bppBGR565", &GUID_WICPixelFormat16bppBGR565, 16, false},
        {L"24bppBGR", &GUID_WICPixelFormat24bppBGR, 24, false},
        {L"32bppBGR", &GUID_WICPixelFormat32bppBGR, 32, false},
        {L"32bppBGRA", &GUID_WICPixelFormat32bppBGRA, 32, false},
        {L"24bppRGB", &GUID_WICPixelFormat24bppRGB, 24, false},
        {L"8bppGray", &GUID_WICPixelFormat8bppGray, 8, false},
        {L"BlackWhite", &GUID_WICPixelFormatBlackWhite, 1, false},
        // Wine's converter makes these 32bppBGRA only: written through it.
        {L"48bppRGB", &GUID_WICPixelFormat48bppRGB, 48, false},
        {L"64bppRGBA", &GUID_WICPixelFormat64bppRGBA, 64, false},
    };
    const UINT width = 37, height = 23;  // rows of no whole number of words
    for (const Case& c : cases) {
        const std::wstring label = std::wstring(L"encode ") + c.name;
        // 37 pixels of 4 bits are 148 bits, (148 + 31) / 32 = 5 words, so 20 bytes a row. The rest
        // of the last word stays zero from the vector's fill.
        const UINT stride = ((width * c.bits + 31) / 32) * 4;
        std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height, 0);
        std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
        std::vector<WICColor> colours;
        // Index 1 gets red 67, green 151 + 30 = 181 and blue 255 - 13 = 242, that is 0xFF43B5F2.
        // As 67 is odd, i * 67 cut to 8 bits differs for all 256 indexes, so a wrong index shows
        // in red alone.
        if (c.indexed)
            for (UINT i = 0; i < (1u << c.bits); ++i)
                colours.push_back(0xFF000000u | ((i * 67u) & 0xFF) << 16 | ((i * 151u + 30) & 0xFF) << 8 |
                                  ((255 - i * 13u) & 0xFF));
        for (UINT y = 0; y < height; ++y)
            for (UINT x = 0; x < width; ++x) {
                uint8_t* row = pixels.data() + static_cast<size_t>(y) * stride;
                uint8_t* o = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
                // Changes along rows and along columns, so that a picture shifted or turned in the
                // encoder comes out different. Pixel (5, 2) has 35 + 22 = 57, the number traced
                // below.
                const UINT v = (x * 7 + y * 11) & 0xFF;
                if (c.indexed) {
                    // Keeps as many low bits as the format has: 57 becomes index 9 at 4 bits, 1 at
                    // 2 bits and 1 at 1 bit.
                    const UINT index = v & ((1u << c.bits) - 1);
                    if (c.bits == 8) row[x] = static_cast<uint8_t>(index);
                    // Small pixels fill a byte from its high end. At x = 5 a 4-bit index goes into
                    // the low half of row[2], a 2-bit one is shifted by 4 in row[1], and a 1-bit
                    // one by 2 in row[0]. The |= counts on the rows being zero at the start.
                    if (c.bits == 4) row[x / 2] |= static_cast<uint8_t>(index << ((x & 1) ? 0 : 4));
                    if (c.bits == 2) row[x / 4] |= static_cast<uint8_t>(index << (6 - 2 * (x & 3)));
                    if (c.bits == 1) row[x / 8] |= static_cast<uint8_t>(index << (7 - (x & 7)));
                    const WICColor k = colours[index];
                    o[0] = static_cast<uint8_t>(k >> 16), o[1] = static_cast<uint8_t>(k >> 8), o[2] = static_cast<uint8_t>(k);
                } else if (c.bits == 16) {
                    // Pixel (5, 2) gives r = 57 >> 3 = 7, g = 27 and b = 6, so p = 0x3B66, stored
                    // low byte first as 0x66, 0x3B. Widened to 8 bits the colours are 57, 109 and
                    // 49; a full channel of 31 or 63 becomes 255.
                    const UINT r = v >> 3, g = (x * 5 + y) & 63, b = (y * 3) & 31;
                    const uint16_t p = static_cast<uint16_t>(r << 11 | g << 5 | b);
                    row[2 * x] = static_cast<uint8_t>(p), row[2 * x + 1] = static_cast<uint8_t>(p >> 8);
                    // Channels widened by bit replication, as every decode of ours does.
                    o[0] = static_cast<uint8_t>(r << 3 | r >> 2), o[1] = static_cast<uint8_t>(g << 2 | g >> 4),
                    o[2] = static_cast<uint8_t>(b << 3 | b >> 2);
                } else if (IsEqualGUID(*c.format, GUID_WICPixelFormatBlackWhite)) {
                    // Bit 4 of v makes short runs of equal pixels in place of a fine alternation.
                    // 57 has that bit set and is white: without a palette, 1 is white and 0 black
                    // in this format.
                    const UINT bit = (v >> 4) & 1;
                    row[x / 8] |= static_cast<uint8_t>(bit << (7 - (x & 7)));
                    o[0] = o[1] = o[2] = static_cast<uint8_t>(bit ? 255 : 0);
                } else if (IsEqualGUID(*c.format, GUID_WICPixelFormat8bppGray)) {
                    row[x] = static_cast<uint8_t>(v);
                    o[0] = o[1] = o[2] = static_cast<uint8_t>(v);
                } else if (c.bits >= 48) {  // red, green, blue (and alpha, opaque) of 16 bits, both bytes alike
                    const uint8_t channels[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(x * 9),
                                                 static_cast<uint8_t>(y * 10), 0xFF};
                    uint8_t* p = row + x * (c.bits / 8);
                    // Two equal bytes make 257 times the 8-bit value, 0x39 becoming 0x3939.
                    // Keeping the high byte or scaling 65535 down to 255 both give 0x39 back, so
                    // the expected colours don't hang on how the converter rounds. 48 bits fill
                    // three channels, 64 also the opaque alpha.
                    for (UINT i = 0; i < c.bits / 16; ++i) p[2 * i] = p[2 * i + 1] = channels[i];
                    o[0] = channels[0], o[1] = channels[1], o[2] = channels[2];
                } else {
                    const uint8_t r = static_cast<uint8_t>(v), g = static_cast<uint8_t>(x * 9), b = static_cast<uint8_t>(y * 10);
                    const bool rgbOrder = IsEqualGUID(*c.format, GUID_WICPixelFormat24bppRGB);
                    uint8_t* p = row + x * (c.bits / 8);
                    // 24bppRGB is the one format of this branch with red first. The three channels
                    // come from different formulas, so an encoder that swaps two of them is found
                    // out.
                    p[0] = rgbOrder ? r : b, p[1] = g, p[2] = rgbOrder ? b : r;
                    // Reaches 36 * 3 = 108 at most and is 0 in the first column, so an encoder
                    // that blended by it would miss the colours expected in `o`.
                    if (c.bits == 32) p[3] = static_cast<uint8_t>(x * 3);  // alpha or padding: dropped
                    o[0] = r, o[1] = g, o[2] = b;
                }
            }
        Com<IWICBitmap> bitmap;
        HRESULT status = factory->CreateBitmapFromMemory(width, height, *c.format, stride,
                                                         static_cast<UINT>(pixels.size()), pixels.data(), bitmap.out());
        Com<IWICPalette> palette;
        // The palette is set on the bitmap, for whoever reads it as a source, and also handed to
        // encodeSource for the frame. Formats without one pass null there, which leaves SetPalette
        // out.
        if (SUCCEEDED(status) && c.indexed) {
            status = factory->CreatePalette(palette.out());
            if (SUCCEEDED(status)) status = palette->InitializeCustom(colours.data(), static_cast<UINT>(colours.size()));
            if (SUCCEEDED(status)) status = bitmap->SetPalette(palette.get());
        }
        const std::wstring base = outFolder + L"\\enc-" + c.name;
        if (SUCCEEDED(status)) status = encodeSource(bitmap.get(), base + L".xwd", nullptr, palette.get());
        // The expected colours are written only beside a picture that was encoded, under the same
        // base name, so each pair can be compared.
        if (check(SUCCEEDED(status), label.c_str(), "encode", status))
            check(writePpm(base + L".ppm", width, height, rgb), label.c_str(), "writing the PPM");
    }

    // WritePixels straight from memory, in two calls, and the refusals.
    Com<IWICStream> stream;
    Com<IWICBitmapEncoder> encoder;
    Com<IWICBitmapFrameEncode> frame;
    HRESULT status = factory->CreateStream(stream.out());
    const std::wstring name = outFolder + L"\\enc-writepixels.xwd";
    if (SUCCEEDED(status)) status = stream->InitializeFromFilename(name.c_str(), GENERIC_WRITE);
    if (SUCCEEDED(status)) status = factory->CreateEncoder(kContainerFormat, nullptr, encoder.out());
    if (SUCCEEDED(status)) status = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
    if (SUCCEEDED(status)) status = encoder->CreateNewFrame(frame.out(), nullptr);
    Com<IWICBitmapFrameEncode> another;
    // Asked while the first frame is still open: the encoder gives out one frame only.
    check(FAILED(encoder->CreateNewFrame(another.out(), nullptr)), L"encode WritePixels", "a second frame");
    if (SUCCEEDED(status)) status = frame->Initialize(nullptr);
    if (SUCCEEDED(status)) status = frame->SetSize(width, height);
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppPBGRA;
    if (SUCCEEDED(status)) status = frame->SetPixelFormat(&format);
    // The answer comes back in the variable that held the request. The rows that follow must be in
    // the answered format, whose fourth byte carries no meaning.
    check(IsEqualGUID(format, GUID_WICPixelFormat32bppBGR), L"encode WritePixels", "32bppPBGRA not answered with 32bppBGR");
    std::vector<uint8_t> pixels(width * 4 * height), rgb(width * 3 * height);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        // Pixel 100 gets blue 100, green 14 and red 300 cut to 44. The fourth byte is 0 on purpose
        // of the comparison: `rgb` holds the colours as they are, so a codec that took that byte
        // for alpha would give another picture.
        pixels[4 * i] = static_cast<uint8_t>(i), pixels[4 * i + 1] = static_cast<uint8_t>(i / 7),
        pixels[4 * i + 2] = static_cast<uint8_t>(i * 3), pixels[4 * i + 3] = 0;
        rgb[3 * i] = pixels[4 * i + 2], rgb[3 * i + 1] = pixels[4 * i + 1], rgb[3 * i + 2] = pixels[4 * i];
    }
    // The early commit must be refused without closing the frame, since the same frame takes its
    // rows next.
    check(frame->Commit() == WINCODEC_ERR_FRAMEMISSING, L"encode WritePixels", "commit before the rows");
    // 10 rows of 148 bytes, then the other 13 from offset 1480: the encoder has to remember
    // between calls which row comes next.
    if (SUCCEEDED(status)) status = frame->WritePixels(10, width * 4, width * 4 * 10, pixels.data());
    if (SUCCEEDED(status))
        status = frame->WritePixels(height - 10, width * 4, width * 4 * (height - 10), pixels.data() + width * 4 * 10);
    // All 23 rows are in, so one more must be refused, and the commits below must still succeed
    // after that refusal.
    check(frame->WritePixels(1, width * 4, width * 4, pixels.data()) == WINCODEC_ERR_CODECTOOMANYSCANLINES,
          L"encode WritePixels", "a row past the height");
    if (SUCCEEDED(status)) status = frame->Commit();
    if (SUCCEEDED(status)) status = encoder->Commit();
    if (check(SUCCEEDED(status), L"encode WritePixels", "encode", status))
        writePpm(outFolder + L"\\enc-writepixels.ppm", width, height, rgb);

    // A row of 4 GiB and 4 bytes, which counted in 32 bits is 4 bytes: refused
    // (a 32-bit codec took the row and overran its buffer at the save).
    {
        Com<IWICStream> wide;
        Com<IWICBitmapEncoder> wideEncoder;
        Com<IWICBitmapFrameEncode> wideFrame;
        std::vector<uint8_t> bytes(4096);
        WICPixelFormatGUID bgr = GUID_WICPixelFormat32bppBGR;
        HRESULT made = factory->CreateStream(wide.out());
        if (SUCCEEDED(made)) made = wide->InitializeFromMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
        if (SUCCEEDED(made)) made = factory->CreateEncoder(kContainerFormat, nullptr, wideEncoder.out());
        if (SUCCEEDED(made)) made = wideEncoder->Initialize(wide.get(), WICBitmapEncoderNoCache);
        if (SUCCEEDED(made)) made = wideEncoder->CreateNewFrame(wideFrame.out(), nullptr);
        if (SUCCEEDED(made)) made = wideFrame->Initialize(nullptr);
        // The size and the format are to be accepted as they are, so that the refusal is tested at
        // the row. WritePixels is then given a stride of 4, just what the row's length comes to
        // when cut to 32 bits.
        if (SUCCEEDED(made)) made = wideFrame->SetSize((1u << 30) + 1, 1);
        if (SUCCEEDED(made)) made = wideFrame->SetPixelFormat(&bgr);
        // Commit is asked only after WritePixels has refused, and must fail too, as the frame's
        // single row was not taken.
        if (check(SUCCEEDED(made), L"encode WritePixels", "a frame of 2^30 + 1 pixels", made))
            check(FAILED(wideFrame->WritePixels(1, 4, static_cast<UINT>(bytes.size()), bytes.data())) &&
                      FAILED(wideFrame->Commit()),
                  L"encode WritePixels", "a row wider than 2 GiB taken");
    }

    // WriteSource of a rectangle with no SetSize first: the picture is the
    // rectangle, as WIC's encoders make it.
    Com<IWICBitmap> whole;
    // The corner is away from the top and the left edge, so an encoder that used the rectangle's
    // size but not its place would write other pixels.
    const WICRect crop = {3, 2, 11, 5};
    Com<IWICStream> cropped;
    status = factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppBGR, width * 4,
                                             static_cast<UINT>(pixels.size()), pixels.data(), whole.out());
    if (SUCCEEDED(status)) status = factory->CreateStream(cropped.out());
    // A stream over memory can't grow. The 11 x 5 pixels take 220 bytes at 4 bytes each, and what
    // the encoder writes around them has to fit in the rest.
    std::vector<uint8_t> file(4096);
    if (SUCCEEDED(status)) status = cropped->InitializeFromMemory(file.data(), static_cast<DWORD>(file.size()));
    Com<IWICBitmapEncoder> cropEncoder;
    Com<IWICBitmapFrameEncode> cropFrame;
    if (SUCCEEDED(status)) status = factory->CreateEncoder(kContainerFormat, nullptr, cropEncoder.out());
    if (SUCCEEDED(status)) status = cropEncoder->Initialize(cropped.get(), WICBitmapEncoderNoCache);
    if (SUCCEEDED(status)) status = cropEncoder->CreateNewFrame(cropFrame.out(), nullptr);
    if (SUCCEEDED(status)) status = cropFrame->Initialize(nullptr);
    // Neither a size nor a pixel format was set on this frame, so the encoder has to take the one
    // from the rectangle and the other from the source.
    if (SUCCEEDED(status)) status = cropFrame->WriteSource(whole.get(), const_cast<WICRect*>(&crop));
    if (SUCCEEDED(status)) status = cropFrame->Commit();
    if (SUCCEEDED(status)) status = cropEncoder->Commit();
    Com<IWICBitmapDecoder> cropDecoder;
    Com<IWICBitmapFrameDecode> cropRead;
    Com<IWICStream> readBack;
    // All 4096 bytes are read back, the zeros after the picture included, so the decoder must
    // accept a stream longer than its picture.
    if (SUCCEEDED(status)) status = decoderFromStream(file, cropDecoder.out(), readBack.out());
    if (SUCCEEDED(status)) status = cropDecoder->GetFrame(0, cropRead.out());
    UINT cropWidth = 0, cropHeight = 0;
    // Packed rows of 11 * 3 = 33 bytes: the comparison below counts on the picture coming back as
    // 24bppBGR.
    std::vector<uint8_t> got(static_cast<size_t>(crop.Width) * 3 * crop.Height);
    if (SUCCEEDED(status)) status = cropRead->GetSize(&cropWidth, &cropHeight);
    if (SUCCEEDED(status))
        status = cropRead->CopyPixels(nullptr, crop.Width * 3, static_cast<UINT>(got.size()), got.data());
    bool same = SUCCEEDED(status) && cropWidth == UINT(crop.Width) && cropHeight == UINT(crop.Height);
    // Both sides have blue first, the source with four bytes a pixel and the picture with three,
    // so three are compared. Pixel (0, 0) of the picture stands for (3, 2) of the source, at byte
    // (2 * 37 + 3) * 4 = 308.
    for (INT y = 0; same && y < crop.Height; ++y)
        for (INT x = 0; x < crop.Width; ++x)
            same = same && std::memcmp(&got[(y * crop.Width + x) * 3],
                                       &pixels[((crop.Y + y) * width + crop.X + x) * 4], 3) == 0;
    check(same, L"encode WriteSource", "a rectangle with no SetSize is not the picture written", status);
}

// What the component enumerator and the codec's info say while registered.
void registered(const wchar_t* sample) {
    const wchar_t* label = L"registered";
    Com<IEnumUnknown> components;
    HRESULT status = factory->CreateComponentEnumerator(WICDecoder, WICComponentEnumerateDefault, components.out());
    bool listed = false;
    // `status` doesn't change inside the loop. It keeps out an enumerator that could not be made;
    // the break ends the loop when Next has no more to give.
    while (SUCCEEDED(status)) {
        Com<IUnknown> unknown;
        ULONG got = 0;
        if (components->Next(1, unknown.out(), &got) != S_OK || got == 0) break;
        Com<IWICBitmapDecoderInfo> info;
        CLSID clsid;
        if (SUCCEEDED(unknown->QueryInterface(IID_IWICBitmapDecoderInfo, info.outVoid())) &&
            SUCCEEDED(info->GetCLSID(&clsid)) && IsEqualCLSID(clsid, kDecoderClsid))
            listed = true;
    }
    check(listed, label, "the decoder is not among the enumerator's decoders", status);

    Com<IWICComponentInfo> component;
    status = factory->CreateComponentInfo(kDecoderClsid, component.out());
    Com<IWICBitmapDecoderInfo> info;
    if (SUCCEEDED(status)) status = component->QueryInterface(IID_IWICBitmapDecoderInfo, info.outVoid());
    // The checks that follow all ask `info`, so there is nothing left to test without it.
    if (!check(SUCCEEDED(status), label, "no decoder info", status)) return;
    wchar_t text[256];
    UINT length = 0;
    check(SUCCEEDED(info->GetFileExtensions(256, text, &length)) && std::wstring(text) == L".xwd", label,
          "file extensions other than .xwd");
    check(SUCCEEDED(info->GetMimeTypes(256, text, &length)) && std::wstring(text) == L"image/x-xwindowdump", label,
          "MIME types other than image/x-xwindowdump");
    GUID container = {};
    check(SUCCEEDED(info->GetContainerFormat(&container)) && container == kContainerFormat, label,
          "another container format");
    UINT formats = 0;
    // A count of 0 with no buffer asks just for the number. bitsOf knows three formats as well, so
    // a format added to the codec changes both places.
    check(SUCCEEDED(info->GetPixelFormats(0, nullptr, &formats)) && formats == 3, label, "not 3 pixel formats");
    UINT patterns = 0, bytes = 0;
    // Again only the sizes are asked for. The two patterns are those keys() looks for under
    // Patterns\0 and Patterns\1.
    status = info->GetPatterns(0, nullptr, &patterns, &bytes);
    check(SUCCEEDED(status) && patterns == 2, label, "not 2 patterns", status);

    Com<IWICStream> stream;
    std::vector<uint8_t> file = readWhole(sample);
    BOOL matches = FALSE;
    status = factory->CreateStream(stream.out());
    if (SUCCEEDED(status)) status = stream->InitializeFromMemory(file.data(), static_cast<DWORD>(file.size()));
    if (SUCCEEDED(status)) status = info->MatchesPattern(stream.get(), &matches);
    check(SUCCEEDED(status) && matches, label, "a sample does not match the patterns", status);
    // The signature of another picture format, to show that the patterns don't fit just anything.
    // The stream over it serves the QueryCapability test below too.
    const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Com<IWICStream> other;
    status = factory->CreateStream(other.out());
    if (SUCCEEDED(status)) status = other->InitializeFromMemory(const_cast<BYTE*>(png), 8);
    if (SUCCEEDED(status)) status = info->MatchesPattern(other.get(), &matches);
    check(SUCCEEDED(status) && !matches, label, "a PNG signature matches the patterns", status);

    // The decoder's own answer, from the first bytes, the stream left where it was.
    Com<IWICBitmapDecoder> decoder;
    status = CoCreateInstance(kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder, decoder.outVoid());
    for (int which = 0; which < 2 && SUCCEEDED(status); ++which) {
        IWICStream* s = which == 0 ? stream.get() : other.get();
        LARGE_INTEGER at;
        // The bytes that mark the sample begin before position 3, so the decoder must look from
        // the stream's start to know it, and must then go back to 3.
        at.QuadPart = 3;
        ULARGE_INTEGER after = {};
        // Equal to neither answer wanted below, so a call that succeeds without writing its answer
        // fails the check.
        DWORD capability = 0xFFFF;
        HRESULT asked = s->Seek(at, STREAM_SEEK_SET, nullptr);
        if (SUCCEEDED(asked)) asked = decoder->QueryCapability(s, &capability);
        LARGE_INTEGER zero = {};
        // Moving by 0 from the current position leaves the stream in place and gives that position
        // back in `after`.
        s->Seek(zero, STREAM_SEEK_CUR, &after);
        // The sample must have these two flags and no other. For the PNG signature the call still
        // has to succeed, with no flag set: a foreign stream is an answer here and not an error.
        const DWORD want = which == 0 ? WICBitmapDecoderCapabilityCanDecodeAllImages |
                                            WICBitmapDecoderCapabilityCanDecodeSomeImages
                                      : 0;
        check(SUCCEEDED(asked) && capability == want, label,
              which == 0 ? "QueryCapability of a sample" : "QueryCapability of a PNG signature", asked);
        check(after.QuadPart == 3, label, "QueryCapability moved the stream");
    }

    Com<IWICComponentInfo> encoderComponent;
    Com<IWICBitmapEncoder> encoder;
    // The same lookup encodeSource uses, so a codec of which only the decoder is registered fails
    // here.
    check(SUCCEEDED(factory->CreateEncoder(kContainerFormat, nullptr, encoder.out())), label,
          "no encoder for the container format");
}

// The keys regsvr32 writes, below HKEY_CLASSES_ROOT, in this program's view
// of the registry (a 32-bit program sees the 32-bit codec's).
void keys(bool present) {
    // Subkeys stand before the keys that hold them, so the report shows how deep a registration is
    // missing or left over. `absent` needs the codec of the other architecture removed as well,
    // since the .xwd association stays while that one is registered.
    const wchar_t* const paths[] = {
        L"CLSID\\{96B9F6F6-81A9-479D-93D1-B963669F7F34}\\InprocServer32",
        L"CLSID\\{96B9F6F6-81A9-479D-93D1-B963669F7F34}\\Patterns\\0",
        L"CLSID\\{96B9F6F6-81A9-479D-93D1-B963669F7F34}\\Patterns\\1",
        L"CLSID\\{A84F761A-D8F2-4BB1-8987-621120348000}\\InprocServer32",
        L"CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\{96B9F6F6-81A9-479D-93D1-B963669F7F34}",
        L"CLSID\\{AC757296-3522-4E11-9862-C17BE5A1767E}\\Instance\\{A84F761A-D8F2-4BB1-8987-621120348000}",
        L".xwd\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}",
        L".xwd\\ShellEx\\{8895B1C6-B41F-4C1C-A562-0D564250836F}",
        L"CLSID\\{96B9F6F6-81A9-479D-93D1-B963669F7F34}",
        L"CLSID\\{A84F761A-D8F2-4BB1-8987-621120348000}",
        L".xwd",
    };
    for (const wchar_t* path : paths) {
        HKEY key;
        // A key that exists but can't be opened for reading counts as not there. The handle is
        // closed only when the opening gave one.
        const bool there = RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (there) RegCloseKey(key);
        check(there == present, path, present ? "missing after regsvr32" : "left after regsvr32 /u");
    }
    if (!present) return;
    wchar_t value[64] = {};
    // The size is in bytes: 128 - 2 = 126, one wide character held back so that the zeroed array
    // keeps its end. RRF_RT_REG_SZ makes a value of another type fail.
    DWORD size = sizeof value - sizeof(wchar_t);
    const LONG error = RegGetValueW(HKEY_CLASSES_ROOT, L".xwd", L"Content Type", RRF_RT_REG_SZ, nullptr, value, &size);
    check(error == ERROR_SUCCESS && std::wstring(value) == L"image/x-xwindowdump", L".xwd", "Content Type");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: xwdwic_tests decode|refuse|survive|encode|registered|absent ...\n");
        return 2;
    }
    // The multithreaded apartment lets the decode threads use the one factory directly, with no
    // marshaling between apartments.
    HRESULT status = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(status))
        status = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  factory.outVoid());
    if (FAILED(status)) {
        std::printf("FAIL: no imaging factory (0x%08lx)\n", static_cast<unsigned long>(status));
        return 1;
    }
    const std::wstring command = argv[1];
    if (command == L"decode" && argc >= 3) {
        // This pass must be finished before the threads start, as they compare with what decodeOne
        // stored. Both count from argv[3], so file 0 of the threads is slot 0 of decodedColours.
        for (int i = 3; i < argc; ++i) decodeOne(argv[i], argv[2]);
        decodeInThreads(argc - 3, argv + 3);
    } else if (command == L"refuse" || command == L"survive") {
        for (int i = 2; i < argc; ++i) hostileOne(argv[i], command == L"refuse");
    } else if (command == L"encode" && argc == 3) {
        encodeAll(argv[2]);
    } else if (command == L"registered" && argc == 3) {
        registered(argv[2]);
    } else if (command == L"keys" && argc == 3) {
        // A word other than "present" is taken as "absent".
        keys(std::wstring(argv[2]) == L"present");
    } else if (command == L"absent" && argc == 3) {
        Com<IWICBitmapDecoder> decoder;
        // A decoder of another vendor that takes the file fails this too, so FILE must be one that
        // no other installed codec reads.
        status = factory->CreateDecoderFromFilename(argv[2], nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                    decoder.out());
        check(FAILED(status), argv[2], "still decoded after regsvr32 /u");
        // Asks COM for the class itself: the lookup above could fail for want of patterns while
        // the class is still registered.
        Com<IWICBitmapDecoder> byClsid;
        check(FAILED(CoCreateInstance(kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder,
                                      reinterpret_cast<void**>(byClsid.out()))),
              argv[2], "the decoder's class still made after regsvr32 /u");
    } else {
        // A wrong command line ends with 2, which a calling suite can tell from the 1 of failed
        // checks.
        std::fprintf(stderr, "xwdwic_tests: unknown command\n");
        return 2;
    }
    // Releases the last use of WIC while COM is still up; the global's own destructor would come
    // after CoUninitialize.
    factory.reset();
    CoUninitialize();
    std::printf("xwdwic_tests %ls: %d checks, %d failed\n", argv[1], checks.load(), failures.load());
    return failures ? 1 : 0;
}
