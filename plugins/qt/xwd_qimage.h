// xwd_qimage.h - XWD files to and from QImage through the filter, by file
// name (the handler, xwd_handler.h, turns Qt's devices into names).
//
// A load probes the file, allocates the QImage once and writes each row
// the filter delivers straight into it: palette pictures as Format_Mono
// (1 bit) or Format_Indexed8 (up to 8 bits) with their colour table, every
// other depth as Format_RGB32. A save hands the filter the QImage's rows
// one at a time: Mono and Indexed8 images as 1 and 8-bit palette files,
// the rest as 24-bit files, alpha composed onto black.
#ifndef XWD_QT_QIMAGE_H
#define XWD_QT_QIMAGE_H

#include "host.h"

#include <QImage>

#include <cstdint>
#include <string>

namespace xwdqt {

// fltInfo on the file called `name` (its bytes as the system takes them),
// of `fileBytes` bytes (-1: unknown), and the plan of its load
// (host/row_stream.h); a picture of no pixels is FLT_ERR_BAD_FORMAT.
int32_t probe(const std::string& name, int64_t fileBytes, host::LoadPlan* plan);

// The QImage format a load of a file with this probe makes.
QImage::Format loadFormat(const FilterInfo& info);

// Loads the file called `name`, probed as `plan`, into *image through
// `filter` (the linked one: xwdplugins::linkedFilter()); FLT_SUCCESS
// or the failure: FLT_ERR_FILE_READ, before anything is allocated, for a
// file too short for the picture its header claims; FLT_ERR_NO_MEMORY when
// the picture is larger than a QImage may be. *image is left alone on
// failure.
int32_t load(const host::Filter& filter, const std::string& name, const host::LoadPlan& plan, QImage* image);

// Saves `image` as an X11 file called `name`, which the caller made empty.
int32_t save(const QImage& image, const std::string& name);

// Words for a status.
const char* statusText(int32_t status);

}  // namespace xwdqt

#endif  // XWD_QT_QIMAGE_H
