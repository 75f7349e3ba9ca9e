// Rasters as sources and sinks of rows. See raster.h.

#include "raster.h"

namespace xwdconv {

SendResult RasterSource::send(RowSink& sink) {
    bool ok = sink.begin(raster_->width, raster_->height);
    for (int32_t y = 0; ok && y < raster_->height; ++y) ok = sink.row(raster_->row(y));
    // A refused begin or row skips finish too. The pixels are already in memory, so a failure here
    // is the sink's and inputFault stays false.
    ok = ok && sink.finish();
    if (!ok) return SendResult{false, false, sink.error()};
    return SendResult{true, false, std::string()};
}

SendResult PictureSource::sendDeep(DeepRowSink&) {
    return SendResult{false, true, "the picture has no channels wider than 8 bits"};
}

bool RasterSink::begin(int32_t width, int32_t height) {
    // Starting afresh drops the rows of an earlier send, since row() only appends.
    raster_ = Raster();
    raster_.width = width;
    raster_.height = height;
    return true;
}

bool RasterSink::row(const uint32_t* pixels) {
    // Copied, because a sender may reuse its buffer for the next row.
    raster_.pixels.insert(raster_.pixels.end(), pixels, pixels + raster_.width);
    return true;
}

}  // namespace xwdconv
