// The QImageIOHandler for XWD files. See xwd_handler.h.

#include "xwd_handler.h"

#include "linked_filter.h"
#include "xwd_qimage.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QSize>
#include <QVariant>

#include <string>
#include <vector>


namespace {

Q_LOGGING_CATEGORY(lcXwd, "xwd.imageformat", QtWarningMsg)

// The X11 header, the longer of the two; the probe reads no more.
const qint64 kHeaderBytes = 100;

// The device's file, when the filter can read it by its name: a QFile on
// a regular file (not a Qt resource), at its start.
QString nameOfFile(QIODevice* device) {
    QFile* file = qobject_cast<QFile*>(device);
    if (!file || file->isSequential() || file->pos() != 0) return QString();
    QString name = file->fileName();
    if (name.isEmpty() || name.startsWith(QLatin1Char(':')) || !QFileInfo(name).isFile()) return QString();
    return name;
}

// A name the filter reads the bytes through: the device's own file, or a
// memory file with what the device holds (host/byte_name.h).
class DeviceName {
public:
    // The rest of the device: its file's name, or its bytes read to the end.
    bool takeAll(QIODevice* device) {
        QString file = nameOfFile(device);
        if (!file.isEmpty()) {
            name_ = QFile::encodeName(file).toStdString();
            size_ = device->size();
            device->seek(device->size());  // as though the handler had read it
            return true;
        }
        // A device that has nothing more (or fails) ends the bytes.
        auto readDevice = [device](char* buffer, size_t size) {
            const qint64 got = device->read(buffer, static_cast<qint64>(size));
            return got > 0 ? static_cast<long>(got) : 0L;
        };
        return keep(bytes_.inMemory() && bytes_.copyFrom(readDevice) && bytes_.finish());
    }

    // The device's first `count` bytes, left unread.
    bool takeFirst(QIODevice* device, qint64 count) {
        QByteArray first = device->peek(count);
        return keep(bytes_.inMemory() && bytes_.append(first.constData(), static_cast<size_t>(first.size())) &&
                    bytes_.finish());
    }

    // An empty memory file to be written through the name.
    bool takeEmpty() { return keep(bytes_.inMemory()); }

    const std::string& name() const { return name_; }
    int64_t size() const { return size_ >= 0 ? size_ : static_cast<int64_t>(bytes_.size()); }
    const host::NamedBytes& bytes() const { return bytes_; }

private:
    bool keep(bool kept) {
        if (!kept) {
            qCDebug(lcXwd, "cannot hold the bytes: %s", bytes_.errorWords().c_str());
            return false;
        }
        name_ = bytes_.name();
        return true;
    }

    host::NamedBytes bytes_;
    std::string name_;
    int64_t size_ = -1;  // the file's, when read by its own name
};

bool succeeded(const char* what, int32_t status) {
    if (status == FLT_SUCCESS) return true;
    qCDebug(lcXwd, "%s: %s (status %d)", what, xwdqt::statusText(status), static_cast<int>(status));
    return false;
}

}  // namespace

bool XwdHandler::canRead(QIODevice* device) {
    if (!device) return false;
    QByteArray first = device->peek(8);
    return xwdplugins::hasXwdSignature(reinterpret_cast<const uint8_t*>(first.constData()),
                                       static_cast<size_t>(first.size()));
}

bool XwdHandler::canRead() const {
    if (!canRead(device())) return false;
    setFormat("xwd");
    return true;
}

bool XwdHandler::read(QImage* image) {
    DeviceName source;
    if (!source.takeAll(device())) return false;
    host::LoadPlan plan;
    return succeeded("probe", xwdqt::probe(source.name(), source.size(), &plan)) &&
           succeeded("load", xwdqt::load(xwdplugins::linkedFilter(), source.name(), plan, image));
}

bool XwdHandler::write(const QImage& image) {
    DeviceName target;
    if (!target.takeEmpty() || !succeeded("save", xwdqt::save(image, target.name()))) return false;
    QIODevice* out = device();
    return target.bytes().sendTo(
        [out](const char* data, size_t size) { return out->write(data, static_cast<qint64>(size)) == qint64(size); });
}

bool XwdHandler::supportsOption(ImageOption option) const { return option == Size || option == ImageFormat; }

// Both options come from the header alone, through the filter's probe,
// made once for the device.
QVariant XwdHandler::option(ImageOption option) const {
    if (!supportsOption(option) || !device()) return QVariant();
    if (probedDevice_ != device()) {
        probedDevice_ = device();
        DeviceName header;
        host::LoadPlan plan;
        probed_ = header.takeFirst(device(), kHeaderBytes) &&
                  succeeded("probe", xwdqt::probe(header.name(), -1, &plan));
        header_ = plan.info;
    }
    if (!probed_) return QVariant();
    if (option == Size) return QSize(header_.width, header_.height);
    return static_cast<int>(xwdqt::loadFormat(header_));
}
