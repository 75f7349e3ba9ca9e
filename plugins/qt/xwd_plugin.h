// xwd_plugin.h - the plug-in object Qt finds in the imageformats folder: it
// names the format ("xwd", image/x-xwindowdump) and makes a handler for
// each device that holds an XWD file or is to receive one.
#ifndef XWD_QT_PLUGIN_H
#define XWD_QT_PLUGIN_H

#include <QImageIOPlugin>

class XwdPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "xwd.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};

#endif  // XWD_QT_PLUGIN_H
