// The loader module through GdkPixbuf's own API, as programs use it: every
// sample, corpus file and file xwdconv saves, read with
// gdk_pixbuf_new_from_file and with a GdkPixbufLoader fed in pieces, equals
// xwdconv's decoding pixel for pixel, with the format found from the bytes
// alone; damaged and hostile files end in a GError; saves through
// gdk_pixbuf_save read back as they were; loads on several threads at once
// give what one thread gives (run under ThreadSanitizer by the GdkPixbuf
// suite).
//
// Runs with GDK_PIXBUF_MODULE_FILE naming the build tree's loaders.cache and
// XDG_DATA_DIRS starting with its MIME database (set by ctest, or by main
// below when they are unset), and G_SLICE=always-malloc (by ctest: GLib
// reads it before main) so ThreadSanitizer sees every allocation.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "program_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using xwdtest::scratchFolder;

// ---- Pictures -----------------------------------------------------------------

using Rgb = xwdtest::RgbImage;  // 0xRRGGBB pixels, as the PPM reader gives them

Rgb rgbOf(GdkPixbuf* pixbuf) {
    Rgb out;
    out.width = gdk_pixbuf_get_width(pixbuf);
    out.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            out.pixels.push_back((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]);
        }
    return out;
}

// Where two pictures first differ, in words; empty when they are equal.
std::string difference(const Rgb& got, const Rgb& want) {
    if (got.width != want.width || got.height != want.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", want " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    for (size_t i = 0; i < got.pixels.size(); ++i)
        if (got.pixels[i] != want.pixels[i])
            return "pixel (" + std::to_string(i % want.width) + ", " + std::to_string(i / want.width) + ") differs";
    return std::string();
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    const std::string bytes = xwdtest::readWhole(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    xwdtest::writeWhole(path, std::string(bytes.begin(), bytes.end()));
}

// ---- xwdconv ------------------------------------------------------------------------

bool haveXwdconv() { return XWD_XWDCONV[0] != '\0'; }

// Runs xwdconv with `args`; true when it exits 0.
bool xwdconv(const std::vector<std::string>& args) { return xwdtest::runQuietly(XWD_XWDCONV, args); }

bool xwdconvDecode(const std::string& path, Rgb* out) { return xwdtest::xwdconvDecode(XWD_XWDCONV, path, out); }

// ---- Loading through GdkPixbuf ------------------------------------------------------

struct Loaded {
    Rgb picture;
    bool ok = false;
    std::string format;  // the module GdkPixbuf chose
    GQuark domain = 0;
    int code = 0;
    std::string message;
};

void keepError(GError* error, Loaded* out) {
    if (!error) return;
    out->domain = error->domain;
    out->code = error->code;
    out->message = error->message;
    g_error_free(error);
}

// `bytes` through a GdkPixbufLoader that picks the format itself (or the
// one named), `piece` bytes per write.
Loaded loadInPieces(const std::vector<uint8_t>& bytes, size_t piece, const char* type = nullptr) {
    Loaded out;
    GError* error = nullptr;
    GdkPixbufLoader* loader = type ? gdk_pixbuf_loader_new_with_type(type, &error) : gdk_pixbuf_loader_new();
    if (!loader) {
        keepError(error, &out);
        return out;
    }
    bool written = true;
    for (size_t at = 0; written && at < bytes.size(); at += piece)
        written = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(piece, bytes.size() - at), &error);
    // A loader is closed even after a failed write; the first error is kept.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    out.ok = written && closed && pixbuf;
    if (out.ok) out.picture = rgbOf(pixbuf);
    if (GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader)) {
        gchar* name = gdk_pixbuf_format_get_name(format);
        out.format = name;
        g_free(name);
    }
    keepError(error, &out);
    g_object_unref(loader);
    return out;
}

Loaded loadFile(const std::string& path) {
    Loaded out;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    out.ok = pixbuf != nullptr;
    if (pixbuf) {
        out.picture = rgbOf(pixbuf);
        g_object_unref(pixbuf);
    }
    keepError(error, &out);
    return out;
}

std::string formatOfFile(const std::string& path, int* width, int* height) {
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), width, height);
    if (!format) return std::string();
    gchar* name = gdk_pixbuf_format_get_name(format);
    std::string out = name;
    g_free(name);
    return out;
}

// ---- The files ---------------------------------------------------------------------

std::vector<std::string> filesIn(const fs::path& folder, const std::string& extension) {
    std::vector<std::string> files;
    std::error_code ignored;
    if (fs::is_directory(folder, ignored))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension))
                files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// The files xwdconv saves from a true-colour sample: every depth, X11 and X10.
const std::vector<std::string>& savedFiles() {
    static std::vector<std::string> files = [] {
        std::vector<std::string> made;
        if (!haveXwdconv()) return made;
        const std::string source = scratchFolder() + "/source.ppm";
        if (!xwdconv({"convert", XWD_SOURCE_DIR "/samples/im-truecolor.xwd", source})) return made;
        const struct { const char* depth; bool x10; } saves[] = {
            {"1", false}, {"4", false}, {"8", false}, {"16", false}, {"24", false}, {"32", false},
            {"1", true},  {"4", true},  {"8", true},
        };
        for (const auto& s : saves) {
            const std::string out = scratchFolder() + "/saved-" + (s.x10 ? "x10-" : "x11-") + s.depth + ".xwd";
            std::vector<std::string> args = {"convert", source, out, "--depth", s.depth};
            if (s.x10) args.push_back("--x10");
            if (xwdconv(args)) made.push_back(out);
        }
        return made;
    }();
    return files;
}

// Samples, the real-file corpus when XWD_CORPUS_DIR names it, then saves
// (named "saved:N", made when the test runs, as the scratch folder is).
std::vector<std::string> everyFile() {
    std::vector<std::string> files = filesIn(XWD_SOURCE_DIR "/samples", ".xwd");
    if (const char* corpus = std::getenv("XWD_CORPUS_DIR"))
        for (const std::string& f : filesIn(corpus, ".xwd")) files.push_back(f);
    for (int i = 0; i < 9; ++i) files.push_back("saved:" + std::to_string(i));
    return files;
}

std::string resolve(const std::string& name) {
    if (name.rfind("saved:", 0) != 0) return name;
    const size_t index = std::stoul(name.substr(6));
    return index < savedFiles().size() ? savedFiles()[index] : std::string();
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param.rfind("saved:", 0) == 0 ? "saved_" + info.param.substr(6)
                                                            : fs::path(info.param).stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + "_" + std::to_string(info.index);
}

// ---- Every file, both ways, against xwdconv -----------------------------------------

class EveryFile : public ::testing::TestWithParam<std::string> {};

// A file xwdconv refuses (the corpus has some on purpose) ends in a GError
// both ways; any other equals xwdconv's pixels both ways.
TEST_P(EveryFile, EqualsXwdconvOneShotAndInPieces) {
    const std::string path = resolve(GetParam());
    if (path.empty()) GTEST_SKIP() << "xwdconv is not built here, or did not save this file";
    const std::vector<uint8_t> bytes = fileBytes(path);
    const std::vector<size_t> pieces = {1, 7, 65536};
    Rgb want;
    const bool haveWant = haveXwdconv() && xwdconvDecode(path, &want);
    if (haveXwdconv() && !haveWant) {
        const Loaded whole = loadFile(path);
        EXPECT_FALSE(whole.ok) << path << ": xwdconv refuses it";
        EXPECT_EQ(whole.domain, GDK_PIXBUF_ERROR) << path;
        for (size_t piece : pieces) {
            const Loaded fed = loadInPieces(bytes, piece);
            EXPECT_FALSE(fed.ok) << path << " in pieces of " << piece << ": xwdconv refuses it";
            EXPECT_EQ(fed.domain, GDK_PIXBUF_ERROR) << path;
        }
        return;
    }

    const Loaded whole = loadFile(path);
    ASSERT_TRUE(whole.ok) << path << ": " << whole.message;
    if (!haveWant) want = whole.picture;
    EXPECT_EQ(difference(whole.picture, want), "") << "gdk_pixbuf_new_from_file " << path;

    int width = 0, height = 0;
    EXPECT_EQ(formatOfFile(path, &width, &height), "xwd") << path;
    EXPECT_EQ(width, want.width);
    EXPECT_EQ(height, want.height);

    for (size_t piece : pieces) {
        const Loaded fed = loadInPieces(bytes, piece);
        ASSERT_TRUE(fed.ok) << path << " in pieces of " << piece << ": " << fed.message;
        EXPECT_EQ(fed.format, "xwd") << "the format chosen from the bytes alone";
        EXPECT_EQ(difference(fed.picture, want), "") << path << " in pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, EveryFile, ::testing::ValuesIn(everyFile()), testName);

// ---- Found from the bytes, and only ours ---------------------------------------------

// Files of other kinds that GdkPixbuf reads must not come to this module,
// and an XWD file without its name must.
TEST(Sniffing, XwdBytesWithoutTheNameAndNoOtherFormat) {
    const std::string unnamed = scratchFolder() + "/a-screen-dump";
    writeFile(unnamed, fileBytes(XWD_SOURCE_DIR "/samples/xvfb-24.xwd"));
    int width = 0, height = 0;
    EXPECT_EQ(formatOfFile(unnamed, &width, &height), "xwd");
    EXPECT_TRUE(loadFile(unnamed).ok);

    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 19, 11);
    gdk_pixbuf_fill(picture, 0x336699ff);
    for (const char* type : {"png", "bmp", "ico", "tiff", "jpeg"}) {
        gchar* buffer = nullptr;
        gsize size = 0;
        if (!gdk_pixbuf_save_to_buffer(picture, &buffer, &size, type, nullptr, nullptr)) continue;
        const Loaded other = loadInPieces(std::vector<uint8_t>(buffer, buffer + size), 4096);
        EXPECT_TRUE(other.ok) << type << ": " << other.message;
        EXPECT_NE(other.format, "xwd") << type;
        g_free(buffer);
    }
    g_object_unref(picture);

    std::vector<uint8_t> ppm = {'P', '6', ' ', '2', ' ', '1', ' ', '2', '5', '5', '\n', 1, 2, 3, 4, 5, 6};
    EXPECT_NE(loadInPieces(ppm, 7).format, "xwd");
    std::vector<uint8_t> noise(4096);
    uint32_t seed = 12345;
    for (uint8_t& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    const Loaded random = loadInPieces(noise, 4096);
    EXPECT_FALSE(random.ok);
    EXPECT_NE(random.format, "xwd");
}

// ---- The order of what a loader reports -------------------------------------------------

struct Signals {
    std::vector<std::string> order;
    int rowsUpdated = 0;
    bool sizeBeforeClose = false;
};

TEST(Loader, SizeFirstThenThePictureThenEveryRow) {
    const std::vector<uint8_t> bytes = fileBytes(XWD_SOURCE_DIR "/samples/xvfb-8.xwd");
    Signals s;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader*, gint, gint, gpointer data) {
                         static_cast<Signals*>(data)->order.push_back("size");
                     }), &s);
    g_signal_connect(loader, "area-prepared", G_CALLBACK(+[](GdkPixbufLoader*, gpointer data) {
                         static_cast<Signals*>(data)->order.push_back("prepared");
                     }), &s);
    g_signal_connect(loader, "area-updated",
                     G_CALLBACK(+[](GdkPixbufLoader*, gint, gint, gint, gint height, gpointer data) {
                         Signals* signals = static_cast<Signals*>(data);
                         if (signals->order.back() != "updated") signals->order.push_back("updated");
                         signals->rowsUpdated += height;
                     }), &s);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size() - 1, nullptr));
    s.sizeBeforeClose = !s.order.empty();
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, bytes.data() + bytes.size() - 1, 1, nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    EXPECT_TRUE(s.sizeBeforeClose) << "the size is known once the header is in";
    EXPECT_EQ(s.order, (std::vector<std::string>{"size", "prepared", "updated"}));
    EXPECT_EQ(s.rowsUpdated, gdk_pixbuf_get_height(gdk_pixbuf_loader_get_pixbuf(loader)));
    g_object_unref(loader);
}

// ---- Damaged and hostile files -------------------------------------------------------------

void expectPixbufError(const Loaded& loaded, const std::string& what, int code = -1) {
    EXPECT_FALSE(loaded.ok) << what;
    EXPECT_EQ(loaded.domain, GDK_PIXBUF_ERROR) << what << ": " << loaded.message;
    if (code >= 0) {
        EXPECT_EQ(loaded.code, code) << what << ": " << loaded.message;
    }
    EXPECT_FALSE(loaded.message.empty()) << what;
}

TEST(Damaged, CutFilesEndInACorruptImageError) {
    for (const std::string& sample : filesIn(XWD_SOURCE_DIR "/samples", ".xwd")) {
        const std::vector<uint8_t> bytes = fileBytes(sample);
        for (size_t keep : {size_t(8), size_t(60), size_t(100), bytes.size() / 2, bytes.size() - 1}) {
            const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + keep);
            const std::string what = sample + " cut to " + std::to_string(keep) + " bytes";
            expectPixbufError(loadInPieces(cut, 7, "xwd"), what);
            const std::string path = scratchFolder() + "/cut.xwd";
            writeFile(path, cut);
            expectPixbufError(loadFile(path), what + ", from the file");
        }
        const std::vector<uint8_t> half(bytes.begin(), bytes.begin() + bytes.size() / 2);
        expectPixbufError(loadInPieces(half, 65536, "xwd"), sample + " cut in half",
                          GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
    }
}

TEST(Damaged, OtherBytesGivenAsXwdAreAnUnknownType) {
    const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'X', 'W', 'D', ' ', 'f', 'i', 'l', 'e', '\n'};
    std::vector<uint8_t> longer;
    for (int i = 0; i < 64; ++i) longer.insert(longer.end(), text.begin(), text.end());
    expectPixbufError(loadInPieces(longer, 65536, "xwd"), "text as XWD", GDK_PIXBUF_ERROR_UNKNOWN_TYPE);
}

// gdk_pixbuf_new_from_file reads a pipe's first bytes to find the format
// and cannot give them back: the load says so instead of calling the rest
// no XWD file.
TEST(Damaged, APipeGivenAsAFileSaysWhyItCannotBeRead) {
    const std::string fifo = scratchFolder() + "/pipe.xwd";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { writeFile(fifo, fileBytes(XWD_SOURCE_DIR "/samples/xvfb-8.xwd")); });
    const Loaded loaded = loadFile(fifo);
    writer.join();
    expectPixbufError(loaded, "a pipe", GDK_PIXBUF_ERROR_FAILED);
    EXPECT_NE(loaded.message.find("pipe"), std::string::npos) << loaded.message;
}

// The fuzzers' seeds and the inputs that once broke a load: each ends in a
// picture or a GError, through both ways in.
TEST(Damaged, FuzzSeedsAndRegressionsEndInAPictureOrAnError) {
    std::vector<std::string> inputs = filesIn(XWD_SOURCE_DIR "/fuzz/seeds/load", "");
    for (const std::string& f : filesIn(XWD_SOURCE_DIR "/tests/regressions/load", "")) inputs.push_back(f);
    ASSERT_FALSE(inputs.empty());
    for (const std::string& input : inputs) {
        for (const Loaded& loaded : {loadInPieces(fileBytes(input), 7, "xwd"), loadFile(input)}) {
            if (loaded.ok) continue;
            EXPECT_NE(loaded.domain, 0u) << input << ": a failure without a GError";
            EXPECT_FALSE(loaded.message.empty()) << input;
        }
    }
}

// ---- Saving ------------------------------------------------------------------------------

// A picture with every channel changing across it, odd-sized so rows pad.
GdkPixbuf* patternPixbuf(bool alpha) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, 37, 23);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = alpha ? 4 : 3;
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            guchar* p = pixels + y * stride + x * channels;
            p[0] = static_cast<guchar>(x * 7);
            p[1] = static_cast<guchar>(y * 11);
            p[2] = static_cast<guchar>(x * y);
            if (alpha) p[3] = static_cast<guchar>(x + y);
        }
    return pixbuf;
}

TEST(Save, RgbAndRgbaPixbufsReadBackAsTheyWere) {
    for (bool alpha : {false, true}) {
        GdkPixbuf* pixbuf = patternPixbuf(alpha);
        const Rgb want = rgbOf(pixbuf);
        const std::string path = scratchFolder() + (alpha ? "/saved-rgba.xwd" : "/saved-rgb.xwd");
        GError* error = nullptr;
        ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "xwd", &error, nullptr)) << error->message;

        const Loaded back = loadFile(path);
        ASSERT_TRUE(back.ok) << back.message;
        EXPECT_EQ(difference(back.picture, want), "") << (alpha ? "RGBA" : "RGB");
        Rgb decoded;
        if (haveXwdconv()) {
            ASSERT_TRUE(xwdconvDecode(path, &decoded));
            EXPECT_EQ(difference(decoded, want), "") << "xwdconv reading our save";
        }
        gchar* buffer = nullptr;
        gsize size = 0;
        ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "xwd", nullptr, nullptr));
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), fileBytes(path)) << "to a buffer as to a file";
        g_free(buffer);
        g_object_unref(pixbuf);
    }
}

// The "depth" and "dither" options: a picture of many colours saved at 4
// bits has at most 16, in a file of pixmap_depth 4, dithered unless
// "dither" says none; a depth the file cannot have is a BAD_OPTION error.
TEST(Save, DepthAndDitherOptions) {
    GdkPixbuf* pixbuf = patternPixbuf(false);
    auto saved = [&](const char* dither) {
        gchar* buffer = nullptr;
        gsize size = 0;
        GError* error = nullptr;
        EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "xwd", &error, "depth", "4", "dither", dither,
                                              nullptr))
            << (error ? error->message : "");
        std::vector<uint8_t> bytes(buffer, buffer + size);
        g_free(buffer);
        return bytes;
    };
    const std::vector<uint8_t> dithered = saved("floyd-steinberg"), nearest = saved("none");
    EXPECT_NE(dithered, nearest);
    ASSERT_GT(dithered.size(), 16u);
    EXPECT_EQ(dithered[15], 4) << "pixmap_depth";
    const std::string path = scratchFolder() + "/saved-4.xwd";
    writeFile(path, dithered);
    const Loaded back = loadFile(path);
    ASSERT_TRUE(back.ok) << back.message;
    std::set<uint32_t> colours;
    colours.insert(back.picture.pixels.begin(), back.picture.pixels.end());
    EXPECT_LE(colours.size(), 16u);
    EXPECT_GT(colours.size(), 8u);
    for (const char* option : {"depth", "dither"}) {
        gchar* buffer = nullptr;
        gsize size = 0;
        GError* error = nullptr;
        EXPECT_FALSE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "xwd", &error, option, "3", nullptr));
        ASSERT_NE(error, nullptr) << option;
        EXPECT_TRUE(g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION)) << error->message;
        g_error_free(error);
    }
    g_object_unref(pixbuf);
}

// ---- Threads -------------------------------------------------------------------------------

// Eight threads load different files at once, through both ways in, from
// the first load of the process on (so nothing is set up before they
// start), and each result equals the one a single thread gets afterwards.
TEST(Threads, ConcurrentLoadsGiveWhatOneThreadGives) {
    const std::vector<std::string> files = filesIn(XWD_SOURCE_DIR "/samples", ".xwd");
    ASSERT_FALSE(files.empty());
    const size_t threadCount = 8, rounds = 6;
    // GIO's MIME tables and GdkPixbuf's list of formats are set up on first
    // use under locks ThreadSanitizer cannot see (uninstrumented futexes):
    // they are made here, the module and the filter are first used on the
    // threads.
    g_free(g_content_type_guess(nullptr, nullptr, 0, nullptr));
    g_slist_free(gdk_pixbuf_get_formats());
    std::vector<std::vector<Loaded>> got(threadCount);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (size_t round = 0; round < rounds; ++round) {
                const std::string& file = files[(t + round) % files.size()];
                got[t].push_back((t + round) % 2 ? loadFile(file) : loadInPieces(fileBytes(file), 4096));
            }
        });
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < threadCount; ++t)
        for (size_t round = 0; round < rounds; ++round) {
            const std::string& file = files[(t + round) % files.size()];
            const Loaded one = loadFile(file);
            ASSERT_TRUE(one.ok) << file;
            EXPECT_TRUE(got[t][round].ok) << file << ": " << got[t][round].message;
            EXPECT_EQ(difference(got[t][round].picture, one.picture), "") << file << " on thread " << t;
        }
}

}  // namespace

int main(int argc, char** argv) {
    // Run by hand from the build tree, the module comes from there too.
    setenv("GDK_PIXBUF_MODULE_FILE", XWD_PIXBUF_LOADERS_CACHE, 0);
    setenv("XDG_DATA_DIRS", XWD_PIXBUF_DATA_DIRS, 0);
    // A GdkPixbuf warning (a loader failing without an error, say) fails the run.
    setenv("G_DEBUG", "fatal-warnings", 0);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    if (!scratchFolder().empty()) fs::remove_all(scratchFolder());
    return status;
}
