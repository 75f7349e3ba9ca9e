// The XWD image plug-in through Qt's own reader and writer, built once for
// each Qt. Every picture is held to xwdconv's decoding of the same file
// (xwdconv writes PPM, which Qt reads itself): the samples, the real-file
// corpus when XWD_CORPUS_DIR names it, the fuzzers' load seeds and
// regression inputs, cut files and our own saves.

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPluginLoader>

#include <gtest/gtest.h>

#include "program_support.h"

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The scratch folder the plug-in tests share (tests/support), as a QDir.
QDir scratch() { return QDir(QString::fromStdString(xwdtest::scratchFolder())); }

QString sourcePath(const char* relative) { return QStringLiteral(XWD_SOURCE_DIR "/") + QLatin1String(relative); }

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString writeScratch(const QString& name, const QByteArray& bytes) {
    QString path = scratch().filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return QString();
    return path;
}

// Builds without xwdconv run only the tests that need no reference.
#define NEEDS_XWDCONV()                                                  \
    do {                                                                 \
        if (!*XWD_XWDCONV) GTEST_SKIP() << "this build has no xwdconv"; \
    } while (0)

// xwdconv's decoding of an XWD file, or a null image when xwdconv refuses it.
QImage xwdconvDecode(const QString& path) {
    xwdtest::RgbImage decoded;
    if (!xwdtest::xwdconvDecode(XWD_XWDCONV, path.toStdString(), &decoded)) return QImage();
    QImage image(decoded.width, decoded.height, QImage::Format_RGB32);
    for (int y = 0; y < decoded.height; ++y)
        for (int x = 0; x < decoded.width; ++x) image.setPixel(x, y, 0xFF000000u | decoded.at(x, y));
    return image;
}

// The first pixel where two pictures differ, in words; empty when they agree.
std::string firstDifference(const QImage& have, const QImage& want) {
    if (have.size() != want.size())
        return "size " + std::to_string(have.width()) + "x" + std::to_string(have.height()) + ", want " +
               std::to_string(want.width()) + "x" + std::to_string(want.height());
    QImage a = have.convertToFormat(QImage::Format_RGB32), b = want.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF))
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       QString::number(a.pixel(x, y) & 0xFFFFFF, 16).toStdString() + ", want " +
                       QString::number(b.pixel(x, y) & 0xFFFFFF, 16).toStdString();
    return std::string();
}

std::vector<std::string> filesIn(const QString& folder, const QStringList& patterns) {
    std::vector<std::string> files;
    if (folder.isEmpty()) return files;
    for (const QString& name : QDir(folder).entryList(patterns, QDir::Files, QDir::Name))
        files.push_back(QDir(folder).filePath(name).toStdString());
    return files;
}

// ---- Reading ----------------------------------------------------------------

// The samples, which must load; the corpus (which holds files the filter
// refuses on purpose), the fuzzers' load seeds and the regression inputs.
struct Input {
    std::string path;
    bool mustLoad;
};

std::vector<Input> inputs() {
    std::vector<Input> all;
    for (const std::string& path : filesIn(sourcePath("samples"), {QStringLiteral("*.xwd")})) all.push_back({path, true});
    for (const std::string& path : filesIn(qEnvironmentVariable("XWD_CORPUS_DIR"), {QStringLiteral("*.xwd")}))
        all.push_back({path, false});
    for (const char* folder : {"fuzz/seeds/load", "tests/regressions/load"}) {
        for (const std::string& path : filesIn(sourcePath(folder), {QStringLiteral("*")})) all.push_back({path, false});
    }
    return all;
}

void PrintTo(const Input& input, std::ostream* out) { *out << input.path; }

std::string testName(const ::testing::TestParamInfo<Input>& info) {
    std::string name = QFileInfo(QString::fromStdString(info.param.path)).completeBaseName().toStdString();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + "_" + std::to_string(info.index);
}

class Reading : public ::testing::TestWithParam<Input> {};

// Read from the file (the filter opens it by name) and from its bytes in a
// QBuffer (through a memory file), the format found from the content: what
// xwdconv decodes comes out as xwdconv's pixels, with the size and image
// format the header announced before any decoding; what xwdconv refuses is
// an error, whatever the bytes.
TEST_P(Reading, AgreesWithXwdconv) {
    NEEDS_XWDCONV();
    QString path = QString::fromStdString(GetParam().path);
    QImage want = xwdconvDecode(path);
    if (GetParam().mustLoad) {
        ASSERT_FALSE(want.isNull()) << "xwdconv refused " << GetParam().path;
    }

    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    QByteArray format = reader.format();
    QSize announcedSize = reader.size();
    QImage::Format announced = reader.imageFormat();
    QImage fromFile = reader.read();
    QBuffer buffer;
    buffer.setData(fileBytes(path));
    buffer.open(QIODevice::ReadOnly);
    QImageReader bufferReader(&buffer, "xwd");
    QImage fromBytes = bufferReader.read();
    if (want.isNull()) {
        EXPECT_TRUE(fromFile.isNull()) << "read a file xwdconv refuses";
        EXPECT_TRUE(fromBytes.isNull()) << "read bytes xwdconv refuses";
        return;
    }
    EXPECT_EQ(format, QByteArray("xwd"));
    EXPECT_EQ(announcedSize, want.size());
    ASSERT_FALSE(fromFile.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(fromFile.format(), announced);
    EXPECT_TRUE(fromFile.format() == QImage::Format_Mono || fromFile.format() == QImage::Format_Indexed8 ||
                fromFile.format() == QImage::Format_RGB32);
    EXPECT_EQ(firstDifference(fromFile, want), "");
    EXPECT_EQ(firstDifference(fromBytes, want), "");
}

INSTANTIATE_TEST_SUITE_P(Files, Reading, ::testing::ValuesIn(inputs()), testName);

// Programs read several pictures at once: eight threads, each reading every
// sample from files and buffers in its own order, get what one thread gets.
TEST(Reading, ThreadsReadAtOnce) {
    std::vector<std::string> samples = filesIn(sourcePath("samples"), {QStringLiteral("*.xwd")});
    ASSERT_FALSE(samples.empty());
    std::vector<QImage> want;
    for (const std::string& path : samples) want.push_back(QImage(QString::fromStdString(path), "xwd"));
    std::vector<std::string> failures(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (size_t round = 0; round < 4 * samples.size(); ++round) {
                size_t i = (round + t * 3) % samples.size();
                QString path = QString::fromStdString(samples[i]);
                QImage have;
                if (round % 2) {
                    have = QImage(path, "xwd");
                } else {
                    QByteArray bytes = fileBytes(path);
                    QBuffer buffer(&bytes);
                    buffer.open(QIODevice::ReadOnly);
                    have = QImageReader(&buffer, "xwd").read();
                }
                std::string difference = firstDifference(have, want[i]);
                if (!difference.empty() && failures[t].empty()) failures[t] = samples[i] + ": " + difference;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

// ---- Malformed input ------------------------------------------------------------

// A sample cut anywhere before its end is an error from both kinds of device.
TEST(Malformed, CutFilesFail) {
    QByteArray whole = fileBytes(sourcePath("samples/im-truecolor.xwd"));
    ASSERT_GT(whole.size(), 200);
    const int size = static_cast<int>(whole.size());
    for (int length : {8, 60, 100, 150, size / 2, size - 1}) {
        QByteArray cut = whole.left(length);
        QString path = writeScratch(QStringLiteral("cut.xwd"), cut);
        QImageReader fromFile(path, "xwd");
        EXPECT_TRUE(fromFile.read().isNull()) << length << " bytes read from a file";
        QBuffer buffer(&cut);
        buffer.open(QIODevice::ReadOnly);
        QImageReader fromBytes(&buffer, "xwd");
        EXPECT_TRUE(fromBytes.read().isNull()) << length << " bytes read from a buffer";
    }
}

// A 24-bit X11 header of this size, a colormap-less ZPixmap, and no pixels.
QByteArray x11Header(quint32 width, quint32 height) {
    quint32 fields[25] = {101, 7, 2, 24, width, height, 0, 0, 32, 0, 32, 32, 32 * width / 8, 4, 8, 0xFF0000,
                          0xFF00, 0xFF, 8, 0, 0, width, height, 0, 0};
    QByteArray bytes;
    for (quint32 v : fields)
        for (int shift = 24; shift >= 0; shift -= 8) bytes.append(static_cast<char>((v >> shift) & 0xFF));
    bytes.append('\0');
    return bytes;
}

// A header claiming a picture of gigabytes is refused before any is taken,
// while its size is still reported.
TEST(Malformed, HugeClaimIsRefused) {
    QByteArray header = x11Header(60000, 60000);
    QBuffer buffer(&header);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "xwd");
    EXPECT_EQ(reader.size(), QSize(60000, 60000));
    EXPECT_TRUE(reader.read().isNull());
}

// ---- Recognising files ------------------------------------------------------

// The plug-in folder: this build's, or an installed one that
// XWD_QT_PLUGIN_ROOT names (the folder holding imageformats/).
QString pluginRoot() {
    QString configured = qEnvironmentVariable("XWD_QT_PLUGIN_ROOT");
    return configured.isEmpty() ? QStringLiteral(XWD_QT_PLUGIN_ROOT) : configured;
}

QImageIOPlugin* plugin() {
    static QPluginLoader loader(pluginRoot() + QStringLiteral("/imageformats/libqxwd.so"));
    return qobject_cast<QImageIOPlugin*>(loader.instance());
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    return writer.write(image) ? bytes : QByteArray();
}

// Programs ask Qt which formats and MIME types it reads and writes (KDE's
// viewers list files by MIME type) before they open anything.
TEST(Recognition, QtListsTheFormat) {
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("xwd"));
    EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("xwd"));
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-xwindowdump"));
    EXPECT_TRUE(QImageWriter::supportedMimeTypes().contains("image/x-xwindowdump"));
}

// The plug-in claims a device only from its first bytes: XWD headers of
// both variants, no other format's file, no random bytes.
TEST(Recognition, ClaimsXwdFilesOnly) {
    ASSERT_NE(plugin(), nullptr);
    QImage picture(9, 5, QImage::Format_RGB32);
    picture.fill(qRgb(10, 200, 30));
    QByteArray x10(40, '\0');
    x10[3] = 40;
    x10[7] = 6;
    std::mt19937 random(19);
    QByteArray noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    struct Case {
        const char* what;
        QByteArray bytes;
        bool claimed;
    } cases[] = {
        {"X11 sample", fileBytes(sourcePath("samples/xvfb-24.xwd")), true},
        {"X10 header", x10, true},
        {"PNG", encoded(picture, "png"), false},
        {"PPM", encoded(picture, "ppm"), false},
        {"PGM", encoded(picture.convertToFormat(QImage::Format_Grayscale8), "pgm"), false},
        {"PBM", encoded(picture.convertToFormat(QImage::Format_Mono), "pbm"), false},
        {"BMP", encoded(picture, "bmp"), false},
        {"random bytes", noise, false},
        {"X11 header of 99 bytes", x11Header(1, 1).replace(3, 1, "\x63"), false},
        {"seven bytes", QByteArray("\0\0\0\x65\0\0\0", 7), false},
        {"nothing", QByteArray(), false},
    };
    for (Case& c : cases) {
        QBuffer buffer(&c.bytes);
        buffer.open(QIODevice::ReadOnly);
        bool claimed = plugin()->capabilities(&buffer, QByteArray()) & QImageIOPlugin::CanRead;
        EXPECT_EQ(claimed, c.claimed) << c.what;
        EXPECT_EQ(buffer.pos(), 0) << c.what << ": the test consumed bytes";
    }
}

// ---- Writing ----------------------------------------------------------------

// Pictures of every kind Qt hands a writer, and the depth each is saved at.
struct Saved {
    const char* what;
    QImage image;
    quint32 depth;
    QImage::Format readBack;
};

QImage pattern(QImage::Format format, int width, int height) {
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 255 / width, y * 255 / height, (x * y) & 0xFF, (x + y) * 8 & 0xFF));
    return image;
}

QImage indexed(QImage::Format format, int width, int height, const QVector<QRgb>& table) {
    QImage image(width, height, format);
    image.setColorTable(table);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, static_cast<uint>((x * 7 + y * 3) % table.size()));
    return image;
}

std::vector<Saved> savedPictures() {
    QVector<QRgb> two = {qRgb(200, 30, 40), qRgb(10, 20, 250)};
    QVector<QRgb> some;
    for (int i = 0; i < 37; ++i) some.append(qRgb(i * 7, 255 - i * 5, (i * 40) & 0xFF));
    QImage bare = indexed(QImage::Format_Mono, 12, 3, two);
    bare.setColorTable(QVector<QRgb>());
    return {
        {"Mono, 33 wide", indexed(QImage::Format_Mono, 33, 9, two), 1, QImage::Format_Mono},
        {"MonoLSB", indexed(QImage::Format_MonoLSB, 17, 4, two), 1, QImage::Format_Mono},
        {"Mono without a colour table", bare, 1, QImage::Format_Mono},
        {"Indexed8", indexed(QImage::Format_Indexed8, 31, 7, some), 8, QImage::Format_Indexed8},
        {"RGB32", pattern(QImage::Format_RGB32, 29, 11), 24, QImage::Format_RGB32},
        {"ARGB32, alpha over black", pattern(QImage::Format_ARGB32, 23, 13), 24, QImage::Format_RGB32},
        {"RGB16", pattern(QImage::Format_RGB16, 7, 3), 24, QImage::Format_RGB32},
        {"Grayscale8", pattern(QImage::Format_Grayscale8, 5, 5), 24, QImage::Format_RGB32},
    };
}

quint32 bigEndian32(const QByteArray& bytes, int offset) {
    quint32 v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uchar>(bytes[offset + i]);
    return v;
}

// What an XWD file of the picture shows: its colours over black.
QImage overBlack(const QImage& image) {
    QImage shown(image.size(), QImage::Format_RGB32);
    shown.fill(Qt::black);
    QPainter painter(&shown);
    painter.drawImage(0, 0, image.convertToFormat(QImage::Format_ARGB32));  // Qt's painter cannot draw a bare Mono image
    return shown;
}

// Saved to a file named .xwd and through QImageWriter "xwd" to a buffer
// (the same bytes): palette pictures as palette files, the rest at 24 bits; xwdconv
// and the plug-in read back the picture as it shows over black.
TEST(Writing, SavesEveryKindOfPicture) {
    NEEDS_XWDCONV();
    for (const Saved& s : savedPictures()) {
        SCOPED_TRACE(s.what);
        QString path = scratch().filePath(QStringLiteral("saved.xwd"));
        QFile::remove(path);
        ASSERT_TRUE(s.image.save(path));  // the format from the name
        QByteArray bytes = fileBytes(path);
        ASSERT_GE(bytes.size(), 100);
        EXPECT_EQ(bigEndian32(bytes, 4), 7u);
        EXPECT_EQ(bigEndian32(bytes, 12), s.depth);
        EXPECT_EQ(encoded(s.image, "xwd"), bytes);

        QImage want = overBlack(s.image);
        EXPECT_EQ(firstDifference(xwdconvDecode(path), want), "");
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        QImage back = reader.read();
        EXPECT_EQ(back.format(), s.readBack);
        EXPECT_EQ(firstDifference(back, want), "");
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Our plug-in before any other folder's.
    QCoreApplication::addLibraryPath(pluginRoot());
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    scratch().removeRecursively();
    return status;
}
