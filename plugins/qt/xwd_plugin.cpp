// The plug-in object. See xwd_plugin.h.

#include "xwd_plugin.h"

#include "xwd_handler.h"

QImageIOPlugin::Capabilities XwdPlugin::capabilities(QIODevice* device, const QByteArray& format) const {
    if (format == "xwd") return Capabilities(CanRead | CanWrite);
    // Any other name is not ours; without one, the content decides.
    if (!format.isEmpty() || !device || !device->isOpen()) return Capabilities();
    Capabilities capabilities;
    if (device->isReadable() && XwdHandler::canRead(device)) capabilities |= CanRead;
    if (device->isWritable()) capabilities |= CanWrite;
    return capabilities;
}

QImageIOHandler* XwdPlugin::create(QIODevice* device, const QByteArray& format) const {
    QImageIOHandler* handler = new XwdHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("xwd") : format);
    return handler;
}
