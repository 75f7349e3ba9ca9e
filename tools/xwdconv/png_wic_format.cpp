// The PNG entry of the formats table on Windows: openPng and writePng over
// the Windows Imaging Component codec (png_wic.h), in place of libpng's.
// The file is read whole into memory for the decoder; rows are written as
// the source sends them.

#include "file_io.h"
#include "format_codecs.h"
#include "png_wic.h"

#include <cerrno>

namespace xwdconv {

std::unique_ptr<PictureSource> openPng(const host::Filter&, const std::string& path, std::string* error) {
    File file = openFile(path, "rb");
    if (!file) {
        *error = "cannot open the file (" + systemErrorWords(errno) + ")";
        return nullptr;
    }
    int64_t size = bytesLeft(file.get());
    if (size < 0 || static_cast<uint64_t>(size) > SIZE_MAX / 2) {
        *error = "cannot read the file (its size is not known)";
        return nullptr;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        *error = std::ferror(file.get()) ? "cannot read the file (" + systemErrorWords(errno) + ")" : "file ends early";
        return nullptr;
    }
    Raster raster;
    if (!wic::decodePng(bytes.data(), bytes.size(), &raster, error)) return nullptr;
    return std::unique_ptr<PictureSource>(new RasterSource(std::move(raster)));
}

ConvertResult writePng(const WriteRequest& request) {
    ColourSummary summary;
    // A palette image becomes a palette PNG (or a grey one) of its palette.
    SendResult counted = summarise(request.source, &summary, Summary::PaletteWillDo);
    if (!counted.ok) return resultOf(counted);
    File file = openFile(request.output, "wb");
    if (!file) return ConvertResult{false, false, systemErrorWords(errno)};
    std::setvbuf(file.get(), nullptr, _IOFBF, kWriteBufferBytes);
    std::unique_ptr<RowSink> sink = wic::pngSink(file.get(), summary);
    ConvertResult result = resultOf(request.source.send(*sink));
    std::string closeError;
    if (!closeWritten(file, &closeError) && result.ok) result = ConvertResult{false, false, closeError};
    return result;
}

}  // namespace xwdconv
