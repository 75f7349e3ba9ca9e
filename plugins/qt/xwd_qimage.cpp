// XWD files to and from QImage through the filter. See xwd_qimage.h.

#include "xwd_qimage.h"

#include "host.h"
#include "linked_filter.h"

#include <QImageIOHandler>
#include <QtGlobal>

#include <cstring>
#include <vector>


namespace xwdqt {

using xwdplugins::linkedFilter;

int32_t probe(const std::string& name, int64_t fileBytes, host::LoadPlan* plan) {
    return xwdplugins::planPicture(name, fileBytes, plan);
}

QImage::Format loadFormat(const FilterInfo& info) {
    int32_t bits = host::rowBitsFromInfo(info);
    if (bits == 1) return QImage::Format_Mono;
    return bits <= 8 ? QImage::Format_Indexed8 : QImage::Format_RGB32;
}

const char* statusText(int32_t status) { return host::statusText(status); }

// ---- Load -----------------------------------------------------------------

namespace {

// Allocates the picture: within the reader's allocation limit under Qt 6
// (Qt 5 has none).
bool allocateImage(QSize size, QImage::Format format, QImage* image) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QImageIOHandler::allocateImage(size, format, image);
#else
    *image = QImage(size, format);
    return !image->isNull();
#endif
}

// Where the rows go: the picture's memory. Palette pictures keep their
// indexes, under the colour table the decoder shows them by (black past
// the file's colours, a grey ramp when it had none); the others are decoded
// into Format_RGB32's opaque 0xFFRRGGBB words.
class ImageRows {
public:
    ImageRows(QImage& picture, int32_t rowBits) : picture_(picture), rowBits_(rowBits) {}

    bool begin(const host::RowDecoder& decoder) {
        if (rowBits_ > 8) return true;
        QVector<QRgb> table(decoder.paletteCount());
        for (int32_t i = 0; i < decoder.paletteCount(); ++i) table[i] = 0xFF000000u | decoder.paletteColours()[i];
        picture_.setColorTable(table);
        return true;
    }

    bool row(int32_t y, const uint8_t* in, const host::RowDecoder& decoder) {
        uchar* out = picture_.scanLine(y);
        const int32_t width = picture_.width();
        if (rowBits_ == 1) {
            std::memcpy(out, in, static_cast<size_t>((width + 7) / 8));  // Format_Mono: leftmost in bit 7, as delivered
        } else if (rowBits_ <= 8) {
            decoder.decodeIndexes(in, width, out);
        } else {
            decoder.decodeOpaque(in, width, reinterpret_cast<QRgb*>(out));
        }
        return true;
    }

private:
    QImage& picture_;
    int32_t rowBits_;
};

}  // namespace

int32_t load(const host::Filter& filter, const std::string& name, const host::LoadPlan& plan, QImage* image) {
    int32_t status = host::checkPlan(plan);
    if (status != FLT_SUCCESS) return status;
    QImage picture;
    if (!allocateImage(QSize(plan.info.width, plan.info.height), loadFormat(plan.info), &picture))
        return FLT_ERR_NO_MEMORY;
    ImageRows rows(picture, plan.rowBits);
    status = host::streamLoad(filter, name, plan, host::rowTargetOf(rows)).status;
    if (status != FLT_SUCCESS) return status;
    *image = picture;
    return FLT_SUCCESS;
}

// ---- Save -----------------------------------------------------------------

namespace {

// The picture a save hands over, in one of the three forms the file takes,
// and the records prepareCallback gives out for it.
struct SaveSource {
    QImage image;
    int32_t bits = 0;
    HostBitmap converted;
    HostPalette palette;
    std::vector<uint8_t> row;
};

// XWD holds no alpha: a colour is kept as it shows over black.
QRgb overBlack(QRgb colour) { return qPremultiply(colour); }

void prepareSource(const QImage& image, SaveSource* source) {
    QImage::Format format = image.format();
    if (format == QImage::Format_Mono || format == QImage::Format_MonoLSB) {
        source->image = image.convertToFormat(QImage::Format_Mono);
        source->bits = 1;
    } else if (format == QImage::Format_Indexed8) {
        source->image = image;
        source->bits = 8;
    } else {
        source->image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                      : QImage::Format_RGB32);
        source->bits = 24;
    }
    int32_t width = source->image.width();
    int32_t rowBytes = host::paddedRowBytes(width, source->bits);
    source->converted = host::bitmapRecord(width, source->image.height(), source->bits, rowBytes);
    source->row.assign(static_cast<size_t>(rowBytes), 0);
    std::memset(&source->palette, 0, sizeof source->palette);
    if (source->bits > 8) return;
    // A Mono image without a colour table shows 0 as black and 1 as white
    // in Qt; colours past an Indexed8 image's table are black.
    QVector<QRgb> table = source->image.colorTable();
    if (source->bits == 1 && table.size() < 2) table = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    for (int i = 0; i < table.size() && i < 256; ++i) {
        QRgb c = overBlack(table[i]);
        source->palette.colors[i] = ColorQuad{static_cast<uint8_t>(qBlue(c)), static_cast<uint8_t>(qGreen(c)),
                                              static_cast<uint8_t>(qRed(c)), 0};
    }
}

void fetchSourceRow(const SaveSource& source, int32_t y, uint8_t* out) {
    const uchar* in = source.image.constScanLine(y);
    int32_t width = source.image.width();
    if (source.bits == 1) {
        std::memcpy(out, in, static_cast<size_t>((width + 7) / 8));
    } else if (source.bits == 8) {
        std::memcpy(out, in, static_cast<size_t>(width));
    } else {
        const QRgb* pixels = reinterpret_cast<const QRgb*>(in);
        for (int32_t x = 0; x < width; ++x, out += 3) {
            out[0] = static_cast<uint8_t>(qBlue(pixels[x]));
            out[1] = static_cast<uint8_t>(qGreen(pixels[x]));
            out[2] = static_cast<uint8_t>(qRed(pixels[x]));
        }
    }
}

int32_t XWD_CALL prepare(HostBitmap*, HostBitmap** convertedBitmap, int32_t targetBits, uint32_t*,
                         uint8_t** rowBuffer, int32_t, void* convertParam1, void*, HostPalette** palette) {
    SaveSource* source = static_cast<SaveSource*>(convertParam1);
    if (targetBits != source->bits) return 0;
    *convertedBitmap = &source->converted;
    *rowBuffer = source->row.data();
    *palette = &source->palette;
    return 1;
}

int32_t XWD_CALL fetchRow(HostBitmap*, HostBitmap*, uint8_t* rowBuffer, int32_t rowIndex, int32_t, uint32_t,
                          void* convertParam1, void*, HostPalette*) {
    const SaveSource& source = *static_cast<const SaveSource*>(convertParam1);
    if (rowIndex < 0 || rowIndex >= source.image.height()) return 0;
    fetchSourceRow(source, rowIndex, rowBuffer);
    return 1;
}

}  // namespace

int32_t save(const QImage& image, const std::string& name) {
    if (image.isNull()) return FLT_ERR_NULL_BUFFER;
    SaveSource source;
    prepareSource(image, &source);
    if (source.image.isNull()) return FLT_ERR_NO_MEMORY;
    std::u16string wide;
    if (!host::utf16(name, &wide)) return FLT_ERR_FILE_CREATE;
    HostBitmap bitmap = source.converted;
    FilterSaveRequest request =
        host::saveRequest(reinterpret_cast<const uint16_t*>(wide.c_str()), &bitmap, source.bits, FLT_FORMAT_X11,
                          host::SaveCallbacks{prepare, host::keepCopy, fetchRow}, &source);
    return linkedFilter().save(&request);
}

}  // namespace xwdqt
