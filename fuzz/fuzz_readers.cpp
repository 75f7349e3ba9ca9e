// Fuzz target: xwdconv's readers, and the writers a picture goes on to.
//
// Each input is a plain file, written to a scratch folder and opened the way
// xwdconv opens an input (once, input.h), read by its first bytes: a PNG signature goes to the
// PNG reader, P1-P7 to the PNM reader, anything else to the XWD reader (the
// filter's load, streamed row by row through the host library). A picture
// that opens must be as large as it says, with every pixel 0xRRGGBB, and
// send exactly its rows. A small one is then written as one of PNG, PNM, PAM
// or XWD (a hash of the bytes picks which) and read back: each of these
// picks a kind that holds the picture, so the pixels must come back
// unchanged, and every load and save through the filter must leave the
// kernel clean.
//
// Allocations past the fuzzer's malloc limit are findings: a header must not
// make the readers take memory its file cannot fill.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "format_codecs.h"
#include "formats.h"
#include "fuzz_support.h"
#include "raster.h"

namespace {

// Pictures larger than this are only decoded: writing and re-reading them
// would slow every input for no new paths.
const int64_t kRoundTripPixels = 1 << 16;

std::string gScratch;  // the scratch folder of the input being run

// A fresh scratch folder for one input; removed with its files once the
// input has run, so nothing is left behind whichever way the fuzzer exits
// (a crash leaves the input that caused it).
void makeScratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-readers-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    FUZZ_CHECK(mkdtemp(name.data()) != nullptr, "no scratch folder");
    gScratch = name.data();
}

void removeScratch() {
    for (const char* name : {"/in", "/out.png", "/out.pnm", "/out.pam", "/out.xwd"})
        std::remove((gScratch + name).c_str());
    rmdir(gScratch.c_str());
}

const std::string& scratchFolder() { return gScratch; }

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr, "cannot write %s", path.c_str());
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size, "short write");
    FUZZ_CHECK(std::fclose(f) == 0, "close");
}

// Checks the shape of every row a source sends, and keeps them.
class CheckingSink : public xwdconv::RowSink {
public:
    CheckingSink(int32_t width, int32_t height) : width_(width), height_(height) {}
    bool begin(int32_t width, int32_t height) override {
        FUZZ_CHECK(!begun_, "begin twice");
        FUZZ_CHECK(width == width_ && height == height_, "begin %d x %d, source %d x %d", width, height, width_,
                   height_);
        begun_ = true;
        return true;
    }
    bool row(const uint32_t* pixels) override {
        FUZZ_CHECK(begun_, "row before begin");
        FUZZ_CHECK(rows_ < height_, "row %d of %d", rows_, height_);
        for (int32_t x = 0; x < width_; ++x)
            FUZZ_CHECK(pixels[x] <= 0xFFFFFFu, "pixel 0x%x at %d,%d", pixels[x], x, rows_);
        picture_.insert(picture_.end(), pixels, pixels + width_);
        ++rows_;
        return true;
    }
    bool finish() override {
        FUZZ_CHECK(rows_ == height_, "finish after %d of %d rows", rows_, height_);
        return true;
    }
    std::string error() const override { return std::string(); }
    const std::vector<uint32_t>& picture() const { return picture_; }

private:
    int32_t width_, height_;
    bool begun_ = false;
    int32_t rows_ = 0;
    std::vector<uint32_t> picture_;
};

// A picture and the one open input it reads (which must outlive it).
struct Opened {
    xwdconv::Input input;
    std::unique_ptr<xwdconv::PictureSource> source;
};

using Reader = std::unique_ptr<xwdconv::PictureSource> (*)(const host::Filter&, xwdconv::Input&, std::string*);

// Opens the file at `path` as xwdconv opens an input, and reads it with
// `reader` (by its first bytes when null).
void openInput(const std::string& path, Reader reader, Opened* opened, std::string* error) {
    if (!opened->input.openFile(path, error)) return;
    if (!reader) {
        size_t size = opened->input.peek(xwdconv::kSniffBytes);
        const uint8_t* head = opened->input.peeked();
        reader = xwdconv::sniffPng(head, size) ? xwdconv::openPng
                 : xwdconv::sniffPnm(head, size) ? xwdconv::openPnm
                                                 : xwdconv::openXwd;
    }
    opened->source = reader(fuzz::filter(), opened->input, error);
}

// Sends the picture through a checking sink. A decoded picture always
// sends; a streamed XWD file may still end early, which *ok tells.
std::vector<uint32_t> sendAll(xwdconv::PictureSource& source, bool* ok) {
    CheckingSink sink(source.width(), source.height());
    xwdconv::SendResult sent = source.send(sink);
    fuzz::checkKernelClean("send");
    FUZZ_CHECK(sent.ok || (!source.raster() && sent.inputFault), "sending the picture failed: %s",
               sent.message.c_str());
    *ok = sent.ok;
    return sink.picture();
}

// A deep picture's rows of 16-bit channels as 0xRRGGBB, each sample
// rounded to 8 bits as the PNG and PNM readers read 16-bit samples.
class RoundedDeepRows : public xwdconv::DeepRowSink {
public:
    bool begin(int32_t width, int32_t) override {
        width_ = width;
        return true;
    }
    bool row(const uint16_t* samples) override {
        auto eight = [](uint32_t v) { return (v * 255 + 32767) / 65535; };
        for (int32_t x = 0; x < width_; ++x, samples += 3)
            picture.push_back(eight(samples[0]) << 16 | eight(samples[1]) << 8 | eight(samples[2]));
        return true;
    }
    bool finish() override { return true; }
    std::string error() const override { return std::string(); }
    std::vector<uint32_t> picture;

private:
    int32_t width_ = 0;
};

// Writes the picture in the format picked and reads it back unchanged
// (a deep picture in PNG, PNM or PAM as its 16-bit samples read back).
void roundTrip(xwdconv::PictureSource& source, const std::vector<uint32_t>& picture, uint32_t pick) {
    static const char* const names[] = {"png", "pnm", "pam", "xwd"};
#if !defined(XWDCONV_HAVE_PNG)
    if (pick % 4 == 0) pick = 1;  // built without libpng (the 32-bit builds): PNM instead
#endif
    const char* name = names[pick & 3];
    const xwdconv::Format* format = xwdconv::formatNamed(name);
    FUZZ_CHECK(format != nullptr, "no format %s", name);
    std::string output = scratchFolder() + "/out." + name;
    std::remove(output.c_str());
    writeFile(output, nullptr, 0);  // the writers take an empty file the caller made
    xwdconv::ConvertOptions options;
    int32_t width = source.width(), height = source.height();
    xwdconv::WriteRequest request{fuzz::filter(), source, output, *format, options};
    kernelTestReset();
    xwdconv::ConvertResult written = pick % 4 == 0   ? xwdconv::writePng(request)
                                     : pick % 4 == 3 ? xwdconv::writeXwd(request)
                                                     : xwdconv::writePnm(request);
    fuzz::checkKernelClean(name);
    FUZZ_CHECK(written.ok, "writing %s: %s", name, written.message.c_str());
    std::string error;
    std::unique_ptr<Opened> opened(new Opened);
    openInput(output, pick % 4 == 3 ? xwdconv::openXwd : pick % 4 == 0 ? xwdconv::openPng : xwdconv::openPnm,
              opened.get(), &error);
    std::unique_ptr<xwdconv::PictureSource>& back = opened->source;
    FUZZ_CHECK(back != nullptr, "reading the %s back: %s", name, error.c_str());
    FUZZ_CHECK(back->width() == width && back->height() == height, "%s came back %d x %d", name,
               back->width(), back->height());
    bool sent = false;
    std::vector<uint32_t> again = sendAll(*back, &sent);
    FUZZ_CHECK(sent, "the %s written failed to load", name);
    opened.reset();
    fuzz::checkKernelClean(name);
    const std::vector<uint32_t>* want = &picture;
    RoundedDeepRows deep;
    if (source.channelBits() > 8 && pick % 4 != 3) {
        FUZZ_CHECK(source.sendDeep(deep).ok && deep.picture.size() == picture.size(), "the deep rows did not send");
        want = &deep.picture;
    }
    for (size_t i = 0; i < picture.size(); ++i)
        FUZZ_CHECK(again[i] == (*want)[i], "%s: pixel %zu 0x%06x came back 0x%06x", name, i, (*want)[i], again[i]);
}

// Opens, checks and round-trips one input in the scratch folder.
void runInput(const uint8_t* data, size_t size) {
    const std::string path = scratchFolder() + "/in";
    writeFile(path, data, size);
    kernelTestReset();
    std::string error;
    Opened opened;
    openInput(path, nullptr, &opened, &error);
    std::unique_ptr<xwdconv::PictureSource>& source = opened.source;
    fuzz::checkKernelClean("open");
    if (!source) {
        FUZZ_CHECK(!error.empty(), "refused without a reason");
        return;
    }
    int64_t pixels = static_cast<int64_t>(source->width()) * source->height();
    FUZZ_CHECK(source->width() >= 1 && source->height() >= 1 && pixels <= xwdconv::kMaxPixels, "picture %d x %d",
               source->width(), source->height());
    const xwdconv::Raster* raster = source->raster();
    FUZZ_CHECK(!raster || raster->pixels.size() == static_cast<size_t>(pixels), "raster of %zu pixels for %lld",
               raster ? raster->pixels.size() : 0, static_cast<long long>(pixels));
    bool sent = false;
    std::vector<uint32_t> picture = sendAll(*source, &sent);
    if (sent && pixels <= kRoundTripPixels) roundTrip(*source, picture, fuzz::hashBytes(data, size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    makeScratch();
    runInput(data, size);
    removeScratch();
    return 0;
}
