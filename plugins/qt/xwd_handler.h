// xwd_handler.h - the QImageIOHandler for XWD files.
//
// The filter opens files by name. A QFile on a regular file, read from its
// start, is read through its own name; any other device (a QBuffer, a
// resource, a pipe, a network reply) through a memory file holding its
// bytes (plugins/common/byte_name.h). Saves go to a memory file first and
// then to the device, whatever it is.
#ifndef XWD_QT_HANDLER_H
#define XWD_QT_HANDLER_H

#include "xwd_filter.h"

#include <QImageIOHandler>

class XwdHandler : public QImageIOHandler {
public:
    bool canRead() const override;
    bool read(QImage* image) override;
    bool write(const QImage& image) override;
    QVariant option(ImageOption option) const override;
    bool supportsOption(ImageOption option) const override;

    // Whether the device's next bytes start an XWD file; reads nothing.
    static bool canRead(QIODevice* device);

private:
    // The probe of the device's header, made at the first option asked.
    mutable const QIODevice* probedDevice_ = nullptr;
    mutable bool probed_ = false;
    mutable FilterInfo header_ = {};
};

#endif  // XWD_QT_HANDLER_H
