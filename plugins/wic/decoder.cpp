// The decoder and its frame. See decoder.h.
#include "decoder.h"

#include "codec_ids.h"
#include "com_object.h"
#include "linked_filter.h"
#include "picture.h"
#include "stream_file.h"

#include <wincodec.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace xwdwic {

namespace {

// The file, what its probe said, and the picture once decoded: shared by
// the decoder and its frames.
struct Source {
    // The temporary copy must last as long as the Source, because decodes open it by name long
    // after Initialize has returned.
    StreamFile file;
    // Written by probeFile before the Source is stored in the decoder and only read afterwards, so
    // frames read it without a lock.
    PictureShape shape;
    // Guards the three fields below until the decode is done. Nothing writes them after that, so
    // copyPixels and CopyPalette read the picture without holding it.
    std::mutex decoding;
    // Set after a failed decode too, so a failure is remembered and not tried again.
    bool decoded = false;
    HRESULT decodeStatus = S_OK;
    Picture picture;

    bool isDecoded() {
        // The answer can be out of date once the lock is dropped. The cost is then one extra
        // decode straight into the caller's buffer, not a wrong picture.
        std::lock_guard<std::mutex> lock(decoding);
        return decoded;
    }

    // Decodes the picture on first use; the status of that decode ever after.
    HRESULT ensureDecoded() {
        // Held for the whole decode: a second thread that asks meanwhile waits here and then gets
        // the same status, instead of decoding into the same picture.
        std::lock_guard<std::mutex> lock(decoding);
        if (!decoded) {
            decodeStatus = decodeFile(file.name(), shape, &picture);
            // Frees whatever a failed decode left. No caller reads the picture then, since each
            // returns on the failed status.
            if (FAILED(decodeStatus)) picture.pixels.reset();
            decoded = true;
        }
        return decodeStatus;
    }
};

// Row `y` of the rectangle at `x`, `width` pixels of `bits` bits, to `out`:
// whole bytes are copied; 1-bit rows starting within a byte are shifted,
// and the bits past the rectangle are zero.
void copyRow(const uint8_t* row, uint32_t rowStride, int32_t x, int32_t width, int32_t bits, uint8_t* out) {
    // Rounded up to whole bytes: 10 pixels of 24 bits take 30 bytes, 10 pixels of 1 bit take 2.
    const size_t outBytes = (static_cast<size_t>(width) * bits + 7) / 8;
    if (bits % 8 == 0) {
        std::memcpy(out, row + static_cast<size_t>(x) * (bits / 8), outBytes);
        return;
    }
    // For 1-bit rows, x = 10 gives first = 1 and shift = 2: each output byte joins the low six
    // bits of one source byte and the top two of the next.
    const size_t first = static_cast<size_t>(x) / 8;
    const unsigned shift = static_cast<unsigned>(x) & 7;
    for (size_t i = 0; i < outBytes; ++i) {
        const unsigned high = row[first + i];
        // Past the end of the row the missing bits are zero. Without the test, a rectangle that
        // touches the right edge would read into the next row, or beyond the pixels on the last
        // one.
        const unsigned low = first + i + 1 < rowStride ? row[first + i + 1] : 0;
        out[i] = static_cast<uint8_t>(shift ? (high << shift) | (low >> (8 - shift)) : high);
    }
    const unsigned tail = static_cast<unsigned>(width) & 7;
    // For a width of 10, tail is 2 and 0xFF00 >> 2 ends in 0xC0, which keeps the top two bits of
    // the last byte.
    if (tail) out[outBytes - 1] &= static_cast<uint8_t>(0xFF00u >> tail);
}

// Checks the program's rectangle, stride and buffer against the decoded picture, then copies row
// by row. All checks come before the first write, so a refused call leaves the buffer untouched.
HRESULT copyPixels(const PictureShape& shape, const Picture& p, const WICRect* rect, UINT stride, UINT bufferSize,
                   BYTE* buffer) {
    const WICRect whole = {0, 0, shape.width, shape.height};
    const WICRect& r = rect ? *rect : whole;
    // The sums are made in 64 bits, because X + Width near the 32-bit limit would wrap and pass
    // the test.
    if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 ||
        static_cast<int64_t>(r.X) + r.Width > shape.width || static_cast<int64_t>(r.Y) + r.Height > shape.height)
        return E_INVALIDARG;
    // An empty rectangle succeeds without a look at the buffer. From here on r.Height - 1 cannot
    // be negative.
    if (r.Width == 0 || r.Height == 0) return S_OK;
    const int32_t bits = bitsOf(shape.kind);
    const uint64_t rowBytes = (static_cast<uint64_t>(r.Width) * bits + 7) / 8;
    if (stride < rowBytes) return E_INVALIDARG;
    if (!buffer) return E_INVALIDARG;
    // The last row needs only its own bytes, not a full stride: 3 rows of 30 bytes at a stride of
    // 32 need 2 * 32 + 30 = 94.
    if (static_cast<uint64_t>(stride) * (r.Height - 1) + rowBytes > bufferSize) return WINCODEC_ERR_INSUFFICIENTBUFFER;
    for (int32_t y = 0; y < r.Height; ++y)
        copyRow(p.pixels.get() + static_cast<size_t>(r.Y + y) * p.stride, p.stride, r.X, r.Width, bits,
                buffer + static_cast<size_t>(y) * stride);
    return S_OK;
}

// GetFrame makes a new one at each call, but all frames of a decoder share one Source, so a
// picture decoded through one serves the others.
class Frame final : public ComObject<Frame, IWICBitmapFrameDecode, &IID_IUnknown, &IID_IWICBitmapSource,
                                     &IID_IWICBitmapFrameDecode> {
public:
    explicit Frame(const std::shared_ptr<Source>& source) : source_(source) {}

    // IWICBitmapSource
    HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
        if (!width || !height) return E_INVALIDARG;
        *width = static_cast<UINT>(source_->shape.width);
        *height = static_cast<UINT>(source_->shape.height);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = pixelFormatOf(source_->shape.kind);
        return S_OK;
    }
    // XWD files carry no resolution: the screen's usual 96 dots an inch.
    HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) override {
        if (!dpiX || !dpiY) return E_INVALIDARG;
        *dpiX = 96.0;
        *dpiY = 96.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override {
        if (!palette) return E_INVALIDARG;
        // Answered from the probed shape alone, so asking a deep picture for its palette costs no
        // decode.
        if (source_->shape.kind == PixelKind::Bgr24) return WINCODEC_ERR_PALETTEUNAVAILABLE;
        // The colours are part of the decoded picture, so the first call for them decodes all of
        // it.
        const HRESULT status = source_->ensureDecoded();
        if (FAILED(status)) return status;
        const Picture& p = source_->picture;
        return palette->InitializeCustom(const_cast<WICColor*>(p.colours), p.colourCount);
    }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override {
        // isDecoded is asked last since it may wait for a decode in another thread. The direct
        // path leaves `decoded` unset: each further whole-frame call decodes again, until a call
        // for part of the picture fills the shared one.
        if (wantsWholeDeepFrame(rect, stride, bufferSize, buffer) && !source_->isDecoded())
            return decodeInto(source_->file.name(), source_->shape, RowSink{buffer, stride, nullptr, nullptr});
        const HRESULT status = source_->ensureDecoded();
        if (FAILED(status)) return status;
        return copyPixels(source_->shape, source_->picture, rect, stride, bufferSize, buffer);
    }

    // IWICBitmapFrameDecode
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
        return noMetadataReader(reader);
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* actual) override {
        return noColorContexts(actual);
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override { return noThumbnail(thumbnail); }

private:

    // A program that takes a deep picture whole in one call (most do) gets
    // it decoded straight into its buffer: no copy of the picture is kept,
    // and a later call decodes again into the frame's own.
    bool wantsWholeDeepFrame(const WICRect* rect, UINT stride, UINT bufferSize, const BYTE* buffer) const {
        const PictureShape& s = source_->shape;
        if (s.kind != PixelKind::Bgr24 || !buffer) return false;
        if (rect && (rect->X != 0 || rect->Y != 0 || rect->Width != s.width || rect->Height != s.height)) return false;
        // A stride or buffer that is too small only answers false here. The call then takes the
        // ordinary path, where copyPixels returns the fitting error.
        const uint64_t rowBytes = static_cast<uint64_t>(s.width) * 3;
        return stride >= rowBytes && static_cast<uint64_t>(stride) * (s.height - 1) + rowBytes <= bufferSize;
    }

    std::shared_ptr<Source> source_;
};

// A null source_ is the uninitialised state, and GetFrame and GetFrameCount refuse to work in it.
class Decoder final : public ComObject<Decoder, IWICBitmapDecoder, &IID_IUnknown, &IID_IWICBitmapDecoder> {
public:

    // IWICBitmapDecoder
    HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override {
        // Uses no member of the decoder, so it works before Initialize and takes no lock.
        if (!stream || !capability) return E_INVALIDARG;
        *capability = 0;
        // The first bytes decide, and the stream is left where it was.
        LARGE_INTEGER zero = {};
        ULARGE_INTEGER was = {};
        HRESULT status = stream->Seek(zero, STREAM_SEEK_CUR, &was);
        if (FAILED(status)) return status;
        // The signature is looked for at the very start of the stream, wherever the program had
        // left its position.
        status = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        uint8_t first[8];
        ULONG got = 0;
        if (SUCCEEDED(status)) status = stream->Read(first, sizeof first, &got);
        LARGE_INTEGER back;
        back.QuadPart = static_cast<LONGLONG>(was.QuadPart);
        // Comes before the status is checked, so that a failed read also gets the position put
        // back.
        stream->Seek(back, STREAM_SEEK_SET, nullptr);
        if (FAILED(status)) return status;
        // `got` goes along because a short stream fills only part of `first`. Without the
        // signature the call still succeeds, with a capability of 0.
        if (xwdplugins::hasXwdSignature(first, got))
            *capability = WICBitmapDecoderCapabilityCanDecodeAllImages | WICBitmapDecoderCapabilityCanDecodeSomeImages;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions) override {
        if (!stream) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(state_);
        if (source_) return WINCODEC_ERR_WRONGSTATE;
        // Built in a local and stored only once the probe has succeeded, so a failed Initialize
        // leaves the decoder uninitialised.
        std::shared_ptr<Source> source;
        try {
            source = std::make_shared<Source>();
        } catch (const std::bad_alloc&) {
            // Exceptions must not cross a COM call, so a failed allocation is turned into a
            // status.
            return E_OUTOFMEMORY;
        }
        HRESULT status = source->file.fillFrom(stream);
        if (SUCCEEDED(status)) status = probeFile(source->file.name(), static_cast<int64_t>(source->file.size()),
                                                      source->file.head(), source->file.headSize(), &source->shape);
        if (FAILED(status)) return status;  // the file goes with `source`
        source_ = std::move(source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = kContainerFormat;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
        return componentInfo(kDecoderClsid, IID_IWICBitmapDecoderInfo, reinterpret_cast<void**>(info));
    }
    // The colours of an indexed picture come from the frame's CopyPalette.
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
        return noMetadataReader(reader);
    }
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override {
        if (preview) *preview = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* actual) override {
        return noColorContexts(actual);
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override { return noThumbnail(thumbnail); }
    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override {
        if (!count) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(state_);
        if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
        if (!frame) return E_INVALIDARG;
        *frame = nullptr;
        std::lock_guard<std::mutex> lock(state_);
        if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
        if (index != 0) return WINCODEC_ERR_FRAMEMISSING;
        // The frame copies the shared pointer, which lets it outlive this decoder. The program
        // receives the only reference to it.
        return createObject<Frame>(IID_IWICBitmapFrameDecode, reinterpret_cast<void**>(frame), source_);
    }

private:
    // Guards source_ alone. Decoding has its own mutex in Source, so a long decode does not hold
    // up GetFrame.
    std::mutex state_;
    std::shared_ptr<Source> source_;
};

}  // namespace

HRESULT createDecoder(REFIID riid, void** out) { return createObject<Decoder>(riid, out); }

}  // namespace xwdwic
