// The encoder and its frame. See encoder.h.
#include "encoder.h"

#include "codec_ids.h"
#include "com_object.h"
#include "host.h"
#include "linked_filter.h"
#include "stream_file.h"

#include <wincodec.h>
#include <wincodecsdk.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace xwdwic {

namespace {

// The pixel formats written as they are, with the depth of each.
struct WrittenFormat {
    // Also the format the program is told to deliver: SetPixelFormat writes it back.
    const GUID* format;
    // Depths up to 8 are palette indexes, see isIndexed.
    int32_t bits;
};
// The order matters: writtenFormatFor picks entries by position. Frames keep pointers into this
// table, which lasts as long as the module.
const WrittenFormat kWritten[] = {
    {&GUID_WICPixelFormat1bppIndexed, 1},  {&GUID_WICPixelFormat4bppIndexed, 4}, {&GUID_WICPixelFormat8bppIndexed, 8},
    {&GUID_WICPixelFormat16bppBGR565, 16}, {&GUID_WICPixelFormat24bppBGR, 24},   {&GUID_WICPixelFormat32bppBGR, 32},
};

// Grey and black-and-white pixels are palette indexes of the same bits
// into an implied palette: they are written as those.
bool isGrey8(const GUID& format) { return IsEqualGUID(format, GUID_WICPixelFormat8bppGray); }
bool isBlackWhite(const GUID& format) { return IsEqualGUID(format, GUID_WICPixelFormatBlackWhite); }

// The format a frame writes when a program asks for `asked`.
const WrittenFormat& writtenFormatFor(const GUID& asked) {
    for (const WrittenFormat& w : kWritten)
        if (IsEqualGUID(asked, *w.format)) return w;
    if (isBlackWhite(asked)) return kWritten[0];
    // There is no 2-bit entry. Each index from 0 to 3 fits in 4 bits unchanged, and copyWidened
    // does the widening.
    if (IsEqualGUID(asked, GUID_WICPixelFormat2bppIndexed)) return kWritten[1];
    if (isGrey8(asked)) return kWritten[2];
    // Alpha is not kept: both formats become 32bppBGR, and WriteSource sends such a source through
    // the converter.
    if (IsEqualGUID(asked, GUID_WICPixelFormat32bppBGRA) || IsEqualGUID(asked, GUID_WICPixelFormat32bppPBGRA))
        return kWritten[5];
    // Whatever else is asked for, 48-bit colour for example, is written as 24bppBGR.
    return kWritten[4];
}

bool isIndexed(int32_t bits) { return bits <= 8; }

// Colours of a WIC palette; false when it has none to give.
bool readPalette(IWICPalette* palette, std::vector<WICColor>* colours) {
    UINT count = 0;
    // More than 256 colours could not be reached by an 8-bit index, and an empty palette is of no
    // use to an indexed picture.
    if (FAILED(palette->GetColorCount(&count)) || count == 0 || count > 256) return false;
    colours->assign(count, 0);
    UINT actual = 0;
    if (FAILED(palette->GetColors(count, colours->data(), &actual))) return false;
    // GetColors may give fewer colours than were asked for; the list is cut to those it filled in.
    colours->resize(actual);
    return actual > 0;
}

// Turns the filter's status into one that a WIC program understands. Codes without a case of their
// own become an internal error.
HRESULT statusResult(int32_t status) {
    switch (status) {
        case FLT_SUCCESS:
            return S_OK;
        case FLT_ERR_NO_MEMORY:
            return E_OUTOFMEMORY;
        // The file meant is the temporary one, but to the program both failures mean that its
        // output could not be written.
        case FLT_ERR_FILE_CREATE:
        case FLT_ERR_FILE_WRITE:
            return WINCODEC_ERR_STREAMWRITE;
        default:
            return WINCODEC_ERR_INTERNALERROR;
    }
}

// What the encoder and its frame share: the program's stream, the
// encoder's palette, and whether the frame was committed.
struct Target {
    // A frame's Commit takes its own state_ first and then this lock. The encoder's methods take
    // only this one, so the two are not taken in the opposite order.
    std::mutex lock;
    // Null until Initialize, and so also the sign of an encoder that is not initialised.
    IStream* stream = nullptr;  // one reference, held from Initialize on
    // Serves an indexed frame that has no palette of its own.
    std::vector<WICColor> palette;
    // Not cleared when the frame is released, so an encoder makes one frame in its whole life.
    bool frameMade = false;
    // Set once the frame's bytes have gone to the stream; the encoder's Commit refuses to succeed
    // before that.
    bool frameCommitted = false;
    bool committed = false;
    ~Target() {
        if (stream) stream->Release();
    }
};

// Gathers the rows in memory and writes nothing to the stream before Commit. Initialize comes
// first, then size, format and palette, then rows from the top down through WritePixels or
// WriteSource, and Commit when all rows are there. WriteSource can supply a missing size or format
// itself, WritePixels cannot.
class FrameEncode final
    : public ComObject<FrameEncode, IWICBitmapFrameEncode, &IID_IUnknown, &IID_IWICBitmapFrameEncode> {
public:
    // target_ points into the encoder, so the frame holds a reference to it. Without this, a
    // program that releases the encoder first would leave the frame with a dangling pointer.
    FrameEncode(Target* target, IUnknown* owner) : target_(target), owner_(owner) { owner_->AddRef(); }
    // This may be the encoder's last reference, and target_ is gone with it.
    ~FrameEncode() { owner_->Release(); }

    // IWICBitmapFrameEncode
    HRESULT STDMETHODCALLTYPE Initialize(IPropertyBag2*) override {
        std::lock_guard<std::mutex> lock(state_);
        if (initialised_) return WINCODEC_ERR_WRONGSTATE;
        initialised_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(UINT width, UINT height) override {
        std::lock_guard<std::mutex> lock(state_);
        // Rows already stored are laid out for the present size, so it cannot change once there
        // are some.
        if (!initialised_ || rowsWritten_ > 0) return WINCODEC_ERR_WRONGSTATE;
        // Sizes are kept as signed 32-bit numbers; a larger one would turn negative in the casts
        // below.
        if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return E_INVALIDARG;
        width_ = static_cast<int32_t>(width);
        height_ = static_cast<int32_t>(height);
        return S_OK;
    }
    // XWD files carry no resolution.
    HRESULT STDMETHODCALLTYPE SetResolution(double, double) override {
        return initialised_ ? S_OK : WINCODEC_ERR_WRONGSTATE;
    }
    HRESULT STDMETHODCALLTYPE SetPixelFormat(WICPixelFormatGUID* format) override {
        if (!format) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(state_);
        if (!initialised_ || rowsWritten_ > 0) return WINCODEC_ERR_WRONGSTATE;
        // The program is told through `format` what will really be stored, and must pass rows of
        // that format to WritePixels, which converts nothing. A request for 32bppPBGRA comes back
        // as 32bppBGR, one for 64-bit colour as 24bppBGR.
        const WrittenFormat& written = writtenFormatFor(*format);
        *format = *written.format;
        format_ = &written;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetColorContexts(UINT, IWICColorContext**) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    // The picture gets its colours only at Commit, so for rows that are already indexes the
    // palette may also be set after them. Rows that WriteSource converts are matched to the
    // palette known at that moment.
    HRESULT STDMETHODCALLTYPE SetPalette(IWICPalette* palette) override {
        if (!palette) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(state_);
        if (!initialised_) return WINCODEC_ERR_WRONGSTATE;
        try {
            if (!readPalette(palette, &palette_)) return WINCODEC_ERR_PALETTEUNAVAILABLE;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetThumbnail(IWICBitmapSource*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT STDMETHODCALLTYPE WritePixels(UINT lineCount, UINT stride, UINT bufferSize, BYTE* pixels) override {
        std::lock_guard<std::mutex> lock(state_);
        // Also allocates the picture at the first rows, so it has to come before the copying.
        HRESULT status = readyForRows(lineCount);
        if (FAILED(status)) return status;
        if (!pixels) return E_INVALIDARG;
        const uint64_t rowBytes = (static_cast<uint64_t>(width_) * format_->bits + 7) / 8;
        // lineCount is at least 1 here, since readyForRows refuses 0, so the subtraction cannot
        // wrap. The last row needs only its pixel bytes, not a full stride.
        if (stride < rowBytes || static_cast<uint64_t>(stride) * (lineCount - 1) + rowBytes > bufferSize)
            return E_INVALIDARG;
        // Copied row by row because the program's stride and the spacing of the picture's rows may
        // differ.
        for (UINT y = 0; y < lineCount; ++y)
            std::memcpy(image_.row(rowsWritten_ + static_cast<int32_t>(y)), pixels + static_cast<size_t>(y) * stride,
                        static_cast<size_t>(rowBytes));
        rowsWritten_ += static_cast<int32_t>(lineCount);
        return S_OK;
    }
    // Fills in a size and format the program did not set, then lets copySource choose between a
    // plain copy, widening and conversion.
    HRESULT STDMETHODCALLTYPE WriteSource(IWICBitmapSource* source, WICRect* rect) override {
        if (!source) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(state_);
        if (!initialised_) return WINCODEC_ERR_WRONGSTATE;
        UINT sourceWidth = 0, sourceHeight = 0;
        HRESULT status = source->GetSize(&sourceWidth, &sourceHeight);
        if (FAILED(status)) return status;
        const WICRect whole = {0, 0, static_cast<INT>(sourceWidth), static_cast<INT>(sourceHeight)};
        const WICRect r = rect ? *rect : whole;
        if (r.Width <= 0 || r.Height <= 0) return E_INVALIDARG;
        // The height is taken from this rectangle too, so a program that writes a picture in
        // several strips has to call SetSize first; otherwise the second strip is one too many.
        if (width_ == 0) {  // without SetSize, the picture is the rectangle (the whole source without one)
            width_ = r.Width;
            height_ = r.Height;
        }
        // Rows are stored whole, so a rectangle of another width has no place in the picture.
        if (r.Width != width_) return E_INVALIDARG;
        WICPixelFormatGUID sourceFormat;
        status = source->GetPixelFormat(&sourceFormat);
        if (FAILED(status)) return status;
        // A format set by the program stays. Otherwise the source's own decides, so 8-bit grey is
        // written as 8-bit indexes.
        if (!format_) format_ = &writtenFormatFor(sourceFormat);
        // Has to follow the two defaults above, as it refuses an unset size or format, and to
        // precede copySource, which writes into the picture it allocates.
        status = readyForRows(static_cast<UINT>(r.Height));
        if (FAILED(status)) return status;
        return copySource(source, sourceFormat, r);
    }
    HRESULT STDMETHODCALLTYPE Commit() override {
        std::lock_guard<std::mutex> lock(state_);
        if (!initialised_ || !format_ || width_ == 0) return WINCODEC_ERR_WRONGSTATE;
        // A picture with rows missing is not written at all.
        if (rowsWritten_ != height_) return WINCODEC_ERR_FRAMEMISSING;
        // Held until the save is over, so the encoder's Commit waits for the stream to be written.
        std::lock_guard<std::mutex> targetLock(target_->lock);
        if (target_->frameCommitted) return WINCODEC_ERR_WRONGSTATE;
        // The palette goes into the picture before the save, which writes the two together.
        HRESULT status = setImagePalette();
        if (SUCCEEDED(status)) status = save();
        // After a failure this stays false, and the encoder's Commit keeps refusing.
        if (SUCCEEDED(status)) target_->frameCommitted = true;
        return status;
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) override {
        if (writer) *writer = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }

private:
    // Checks that `lineCount` more rows fit, and makes the picture at the first.
    HRESULT readyForRows(UINT lineCount) {
        if (!initialised_ || !format_ || width_ == 0) return WINCODEC_ERR_WRONGSTATE;
        if (lineCount == 0) return E_INVALIDARG;
        // Added in 64 bits so that a huge lineCount cannot wrap. With 90 of 100 rows written, 10
        // more pass and 11 are refused.
        if (static_cast<int64_t>(rowsWritten_) + lineCount > height_) return WINCODEC_ERR_CODECTOOMANYSCANLINES;
        if (rowsWritten_ == 0 && image_.pixels.empty()) {
            // The picture's rows are counted in 32 bits (host::Image): wider ones
            // would wrap, and a save would read past the rows allocated.
            const uint64_t paddedRow = (static_cast<uint64_t>(width_) * format_->bits + 31) / 32 * 4;
            // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 * 4 =
            // 32 bytes. The product cannot wrap, as the first test has already kept paddedRow
            // below 2^31 and the height is as small.
            if (paddedRow > INT32_MAX || paddedRow * static_cast<uint64_t>(height_) > SIZE_MAX / 2)
                return E_OUTOFMEMORY;
            try {
                image_.allocate(width_, height_, format_->bits);
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
        }
        return S_OK;
    }

    // Rows `r` of `source`, converted to the frame's format where it has
    // another, into the picture.
    HRESULT copySource(IWICBitmapSource* source, const WICPixelFormatGUID& sourceFormat, const WICRect& r) {
        // Such pixels already have the bits of the indexes to be written, so they are copied
        // unchanged and need only a matching palette. Grey pixels for a 24-bit frame are not meant
        // here and go through the converter.
        const bool implied = (isGrey8(sourceFormat) && format_->bits == 8) || (isBlackWhite(sourceFormat) && format_->bits == 1);
        if (implied) {
            // A palette the frame already has is kept. The encoder's is not consulted, since the
            // implied one fills palette_ and so goes before it.
            if (palette_.empty()) {
                const HRESULT status = impliedPalette(format_->bits);
                if (FAILED(status)) return status;
            }
        } else if (isIndexed(format_->bits) && palette_.empty()) {
            // An indexed source lends its palette.
            Com<IWICImagingFactory> factory;
            Com<IWICPalette> palette;
            // Failing here is not an error: palette_ stays empty, and copyConverted and
            // setImagePalette turn to the encoder's palette, refusing when that is empty as well.
            if (SUCCEEDED(imagingFactory(factory.out())) && SUCCEEDED(factory->CreatePalette(palette.out())) &&
                SUCCEEDED(source->CopyPalette(palette.get()))) {
                try {
                    readPalette(palette.get(), &palette_);
                } catch (const std::bad_alloc&) {
                    return E_OUTOFMEMORY;
                }
            }
        }
        // No converter is needed when the pixels already have the stored layout.
        if (implied || IsEqualGUID(sourceFormat, *format_->format)) return copyRows(source, r);
        if (IsEqualGUID(sourceFormat, GUID_WICPixelFormat2bppIndexed) && format_->bits == 4)
            return copyWidened(source, r);
        // A failed attempt does not move rowsWritten_, so the second one below starts at the same
        // row.
        HRESULT status = copyConverted(source, r, false);
        // Wine's converter turns 48 and 64-bit, 16-bit grey, 5-5-5 and 2 and
        // 4-bit pixels into 32bppBGRA but not into the other formats, and
        // says so only when the pixels are copied: those go through 32bppBGRA.
        if (status == WINCODEC_ERR_UNSUPPORTEDOPERATION && !IsEqualGUID(*format_->format, GUID_WICPixelFormat32bppBGRA))
            status = copyConverted(source, r, true);
        return status;
    }

    // Rows `r` of `source`, of the frame's format, into the picture.
    HRESULT copyRows(IWICBitmapSource* source, const WICRect& r) {
        // The source writes straight into the picture, using the picture's own row spacing as its
        // stride. `r` is in the source's coordinates, while the rows land at rowsWritten_.
        const UINT stride = static_cast<UINT>(image_.bytesPerLine);
        const HRESULT status =
            source->CopyPixels(&r, stride, stride * static_cast<UINT>(r.Height), image_.row(rowsWritten_));
        if (FAILED(status)) return status;
        // Counted only after success, so rows of a failed copy are written over by the next call.
        rowsWritten_ += r.Height;
        return S_OK;
    }

    // Rows `r` of 2-bit indexes, each widened to 4 bits, into the picture
    // (Wine's converter makes no 4bppIndexed pixels).
    HRESULT copyWidened(IWICBitmapSource* source, const WICRect& r) {
        // Four indexes to a byte, rounded up: 10 pixels are 20 bits, so 3 bytes.
        const UINT inStride = (static_cast<UINT>(r.Width) * 2 + 7) / 8;
        std::vector<uint8_t> in;
        try {
            in.resize(inStride);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        for (INT y = 0; y < r.Height; ++y) {
            // Fetched one row at a time, so a buffer of a single row is enough.
            const WICRect row = {r.X, r.Y + y, r.Width, 1};
            const HRESULT status = source->CopyPixels(&row, inStride, inStride, in.data());
            if (FAILED(status)) return status;
            uint8_t* out = image_.row(rowsWritten_ + y);
            for (INT x = 0; x < r.Width; ++x) {
                // The leftmost pixel sits in the highest bits: x = 5 is in byte 1, shifted down by
                // 6 - 2 * 1 = 4.
                const unsigned index = (in[x / 4] >> (6 - 2 * (x % 4))) & 3u;
                // An even pixel sets the high half and clears the low one; the odd pixel after it
                // fills the low half. Indexes 2 and 3 give 0x20 and then 0x23. With an odd width
                // the last low half stays zero.
                out[x / 2] = static_cast<uint8_t>((x & 1) ? (out[x / 2] & 0xF0u) | index : index << 4);
            }
        }
        // Moved on once at the end, because the loop addresses its rows relative to the old value.
        rowsWritten_ += r.Height;
        return S_OK;
    }

    // Rows `r` of `source` through WIC's converter to the frame's format
    // (`viaBgra`: first to 32bppBGRA) into the picture.
    HRESULT copyConverted(IWICBitmapSource* source, const WICRect& r, bool viaBgra) {
        Com<IWICImagingFactory> factory;
        HRESULT status = imagingFactory(factory.out());
        Com<IWICFormatConverter> step, converter;
        // `step` is made only for the detour through 32bppBGRA; otherwise the second converter
        // reads the source itself.
        if (SUCCEEDED(status) && viaBgra) status = factory->CreateFormatConverter(step.out());
        if (SUCCEEDED(status) && viaBgra)
            status = step->Initialize(source, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                      WICBitmapPaletteTypeCustom);
        if (SUCCEEDED(status)) status = factory->CreateFormatConverter(converter.out());
        Com<IWICPalette> palette;
        if (SUCCEEDED(status) && isIndexed(format_->bits)) {
            // The same choice that setImagePalette makes at Commit. Indexes matched to one palette
            // and saved with another would show the wrong colours.
            const std::vector<WICColor>& colours = !palette_.empty() ? palette_ : target_->palette;
            // No palette is worked out from the picture's colours: a program that wants an indexed
            // file from deep pixels has to set one.
            if (colours.empty()) return WINCODEC_ERR_PALETTEUNAVAILABLE;
            status = factory->CreatePalette(palette.out());
            if (SUCCEEDED(status))
                status = palette->InitializeCustom(const_cast<WICColor*>(colours.data()),
                                                   static_cast<UINT>(colours.size()));
        }
        // For deep formats `palette` holds nothing and a null pointer is passed, as no colours
        // need matching.
        if (SUCCEEDED(status))
            status = converter->Initialize(viaBgra ? step.get() : source, *format_->format, WICBitmapDitherTypeNone,
                                           palette.get(), 0.0, WICBitmapPaletteTypeCustom);
        // The converter keeps the source's size and coordinates, so `r` applies to it unchanged.
        if (SUCCEEDED(status)) status = copyRows(converter.get(), r);
        return status;
    }

    // The grey ramp of 8-bit grey pixels, or black and white.
    HRESULT impliedPalette(int32_t bits) {
        // 256 levels for 8 bits, 2 for 1 bit.
        const uint32_t levels = 1u << bits;
        try {
            palette_.resize(levels);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        for (uint32_t i = 0; i < levels; ++i) {
            // Spreads the levels evenly from 0 to 255: with 256 of them v equals i, with 2 they
            // are 0 and 255.
            const uint32_t v = i * 255 / (levels - 1);
            // Opaque, with v in all three colours: v = 100 gives 0xFF646464.
            palette_[i] = 0xFF000000u | v << 16 | v << 8 | v;
        }
        return S_OK;
    }

    // The frame's palette, else the encoder's, for an indexed picture.
    HRESULT setImagePalette() {
        // Deep pictures need no palette, so its absence is no error for them.
        if (!isIndexed(format_->bits)) return S_OK;
        const std::vector<WICColor>& colours = !palette_.empty() ? palette_ : target_->palette;
        if (colours.empty()) return WINCODEC_ERR_PALETTEUNAVAILABLE;
        KernelPaletteStore& store = image_.palette;
        store.attached = 1;
        // At most 256, the limit that readPalette and impliedPalette both keep to.
        store.count = static_cast<int32_t>(colours.size());
        store.size = store.count;
        for (size_t i = 0; i < colours.size(); ++i) {
            const WICColor c = colours[i];
            // A WICColor has blue in its lowest byte: 0xFF102030 becomes 0x30, 0x20, 0x10, 0, and
            // its alpha is dropped.
            store.colors[i] = ColorQuad{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                        static_cast<uint8_t>(c >> 16), 0};
        }
        return S_OK;
    }

    // The filter's X11 save at the frame's depth, into a temporary file
    // whose bytes then go to the stream.
    HRESULT save() {
        StreamFile file;
        HRESULT status = file.create();
        if (FAILED(status)) return status;
        int32_t saved;
        try {
            // The depth passed is the one the rows were stored in, so the save is not asked to
            // change it.
            saved = host::save(xwdplugins::linkedFilter(), file.name(), image_, format_->bits, FLT_FORMAT_X11);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        status = statusResult(saved);
        // Copied only after a successful save, so a failed one puts nothing into the program's
        // stream.
        if (SUCCEEDED(status)) status = file.copyTo(target_->stream);
        return status;
    }

    // Valid only while owner_ is held.
    Target* target_;
    IUnknown* owner_;  // the encoder, which owns target_
    std::mutex state_;
    bool initialised_ = false;
    // Zero means not set yet: SetSize refuses zero, and WriteSource takes the size from its
    // rectangle.
    int32_t width_ = 0;
    int32_t height_ = 0;
    // Null until SetPixelFormat or the first WriteSource chooses an entry of kWritten.
    const WrittenFormat* format_ = nullptr;
    // Empty means that the encoder's palette is used.
    std::vector<WICColor> palette_;
    host::Image image_;
    // Both the number of rows stored and the position of the next one. Above zero it also fixes
    // size and format.
    int32_t rowsWritten_ = 0;
};

// Handles no pixels itself: it keeps the stream and the fallback palette in a Target, which its
// single frame works on. Initialize comes first, then CreateNewFrame, the frame's own Commit, and
// this Commit last.
class Encoder final : public ComObject<Encoder, IWICBitmapEncoder, &IID_IUnknown, &IID_IWICBitmapEncoder> {
public:

    // IWICBitmapEncoder
    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICBitmapEncoderCacheOption) override {
        if (!stream) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(target_.lock);
        if (target_.stream) return WINCODEC_ERR_WRONGSTATE;
        // Balanced by the Release in the destructor of Target.
        stream->AddRef();
        target_.stream = stream;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = kContainerFormat;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetEncoderInfo(IWICBitmapEncoderInfo** info) override {
        return componentInfo(kEncoderClsid, IID_IWICBitmapEncoderInfo, reinterpret_cast<void**>(info));
    }
    HRESULT STDMETHODCALLTYPE SetColorContexts(UINT, IWICColorContext**) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE SetPalette(IWICPalette* palette) override {
        if (!palette) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(target_.lock);
        if (!target_.stream) return WINCODEC_ERR_NOTINITIALIZED;
        try {
            if (!readPalette(palette, &target_.palette)) return WINCODEC_ERR_PALETTEUNAVAILABLE;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetThumbnail(IWICBitmapSource*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT STDMETHODCALLTYPE SetPreview(IWICBitmapSource*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT STDMETHODCALLTYPE CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) override {
        if (!frame) return E_INVALIDARG;
        *frame = nullptr;
        // Cleared at once, so that the program finds null and not an old pointer on each failure
        // below.
        if (options) *options = nullptr;
        std::lock_guard<std::mutex> lock(target_.lock);
        if (!target_.stream) return WINCODEC_ERR_NOTINITIALIZED;
        if (target_.frameMade) return WINCODEC_ERR_WRONGSTATE;  // one frame a file
        // Starts with one reference, which is handed to the program. The frame in turn keeps this
        // encoder alive.
        FrameEncode* made = new (std::nothrow) FrameEncode(&target_, this);
        // Leaves before frameMade is set, so the program may try again.
        if (!made) return E_OUTOFMEMORY;
        // The frame takes no options; an empty bag for programs that fill one.
        if (options) {
            Com<IWICImagingFactory> factory;
            Com<IWICComponentFactory> components;
            // Errors are passed over: the program still gets its frame, and may then find no bag.
            if (SUCCEEDED(imagingFactory(factory.out())) &&
                SUCCEEDED(factory->QueryInterface(__uuidof(IWICComponentFactory), reinterpret_cast<void**>(components.out()))))
                components->CreateEncoderPropertyBag(nullptr, 0, options);
        }
        target_.frameMade = true;
        *frame = made;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Commit() override {
        std::lock_guard<std::mutex> lock(target_.lock);
        if (!target_.stream) return WINCODEC_ERR_NOTINITIALIZED;
        // The bytes went out with the frame's Commit, so this only checks the order of calls. It
        // refuses before that and when called a second time.
        if (!target_.frameCommitted || target_.committed) return WINCODEC_ERR_WRONGSTATE;
        target_.committed = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) override {
        if (writer) *writer = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }

private:
    // Lives inside the encoder, whose deletion the frame's reference puts off until the frame is
    // gone.
    Target target_;
};

}  // namespace

HRESULT createEncoder(REFIID riid, void** out) { return createObject<Encoder>(riid, out); }

}  // namespace xwdwic
