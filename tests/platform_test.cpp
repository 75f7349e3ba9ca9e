// What differs between platforms: file names outside ASCII reaching the
// operating system as the UTF-16 the records carry (and, on POSIX, names
// that are not UTF-8 at all reaching it as the same bytes), files opened in binary
// mode, and the filter library's export table (plain, undecorated names on
// 32-bit Windows, where the exports are __stdcall).
#include "test_support.h"
#include "utf.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

using namespace xwdtest;

namespace {

class Platform : public KernelClean {};

namespace fs = std::filesystem;

// UTF-8 text as a path: on Windows a std::string path means the ANSI code
// page, which cannot hold these names.
fs::path pathOf(const std::string& utf8) { return fs::u8path(utf8); }

Bytes readPath(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A 4 x 2 8-bit grey image whose pixels are the given bytes, row by row.
host::Image greyImage(const uint8_t (&pixels)[8]) {
    host::Image image;
    image.allocate(4, 2, 8);
    image.palette.size = 256;
    for (int i = 0; i < 256; ++i) {
        uint8_t v = static_cast<uint8_t>(i);
        image.palette.colors[i] = ColorQuad{v, v, v, 0};
    }
    for (int32_t i = 0; i < 8; ++i) image.setPixel(i % 4, i / 4, pixels[i]);
    return image;
}

void expectSamePixels(const host::Image& loaded, const host::Image& source) {
    ASSERT_EQ(loaded.width, source.width);
    ASSERT_EQ(loaded.height, source.height);
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < source.width; ++x)
            EXPECT_EQ(loaded.rgb(x, y), source.rgb(x, y)) << x << "," << y;
}

TEST_F(Platform, NameOutsideAsciiIsSavedProbedAndLoadedUnderThatName) {
    const std::string name = "\xCE\xB4\xCE\xBF\xCE\xBA\xCE\xB9\xCE\xBC\xCE\xAE-\xE7\x94\xBB\xE5\x83\x8F.xwd";  // δοκιμή-画像.xwd
    const uint8_t pixels[8] = {0, 40, 80, 120, 160, 200, 240, 255};
    host::Image source = greyImage(pixels);
    std::string path = tempPath(name);
    fs::remove(pathOf(path));

    ASSERT_EQ(host::save(filter(), path, source, 8, FLT_FORMAT_X11), FLT_SUCCESS);

    // The operating system holds the file under exactly these characters.
    bool found = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(pathOf(path).parent_path()))
        if (entry.path().filename().u16string() == u"\u03B4\u03BF\u03BA\u03B9\u03BC\u03AE-\u753B\u50CF.xwd") found = true;
    EXPECT_TRUE(found) << "no file named " << name;

    FilterInfo info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(host::probe(filter(), path, &info), FLT_SUCCESS);
    EXPECT_EQ(info.format, FLT_FORMAT_X11);
    EXPECT_EQ(info.width, 4);
    EXPECT_EQ(info.height, 2);

    host::Image loaded;
    ASSERT_EQ(host::load(filter(), path, &loaded), FLT_SUCCESS);
    expectSamePixels(loaded, source);
    fs::remove(pathOf(path));
}

#if !defined(_WIN32)
// POSIX names are bytes. A name that is not UTF-8 reaches the kernel as the
// UTF-16 the text pair makes of it (lone surrogates for the stray bytes) and
// must open exactly that byte name, for reading and for a new file; a UTF-16
// name that stands for no byte string opens nothing and creates nothing.
TEST_F(Platform, ByteNamesThatAreNotUtf8OpenUnchanged) {
    const std::string folder = tempPath("byte-names");
    fs::create_directories(folder);
    const std::string existing = folder + "/caf\xE9.bin";                     // Latin-1 e-acute
    const std::string created = folder + "/\xFF\xC3(\xED\xA0\x80-\xF0\x9F\x98.bin";  // stray, broken and truncated bytes
    writeFile(existing, Bytes{1, 2, 3});

    std::u16string existingName = xwdtext::utf16FromUtf8(existing);
    KernelFile file = kernelOpen(reinterpret_cast<const uint16_t*>(existingName.c_str()), KERNEL_OPEN_READ_FLAGS,
                                 KERNEL_OPEN_READ_MODE);
    ASSERT_NE(file, -1);
    uint8_t got[4] = {0, 0, 0, 0};
    EXPECT_EQ(kernelRead(file, got, sizeof got), 3);
    EXPECT_EQ(Bytes(got, got + 3), (Bytes{1, 2, 3}));
    kernelClose(file);

    std::u16string createdName = xwdtext::utf16FromUtf8(created);
    file = kernelOpen(reinterpret_cast<const uint16_t*>(createdName.c_str()), KERNEL_OPEN_SAVE_FLAGS,
                      KERNEL_OPEN_SAVE_MODE);
    ASSERT_NE(file, -1);
    EXPECT_EQ(kernelWrite(file, "xwd", 3), 3);
    kernelClose(file);

    const std::u16string wideFolder = xwdtext::utf16FromUtf8(folder);
    const std::u16string unrepresentable[] = {wideFolder + u"/lone\xD800.bin", wideFolder + u"/\xDCC3\xDCA9.bin"};
    for (const std::u16string& name : unrepresentable)
        EXPECT_EQ(kernelOpen(reinterpret_cast<const uint16_t*>(name.c_str()), KERNEL_OPEN_SAVE_FLAGS,
                             KERNEL_OPEN_SAVE_MODE),
                  -1);

    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().string());
    EXPECT_EQ(names, (std::set<std::string>{existing, created}));
    EXPECT_EQ(readFile(created), (Bytes{'x', 'w', 'd'}));
    fs::remove_all(folder);
}
#endif

// Line feeds, carriage returns and Ctrl-Z are what a text-mode runtime
// would expand, drop or stop at; the kernel must pass them through as they
// are, both ways.
TEST_F(Platform, FilesAreBinaryBothWays) {
    const uint8_t pixels[8] = {0x0A, 0x0D, 0x1A, 0x0A, 0x0D, 0x0A, 0x1A, 0x1A};
    host::Image source = greyImage(pixels);
    std::string path = tempPath("binary.xwd");
    fs::remove(pathOf(path));

    ASSERT_EQ(host::save(filter(), path, source, 8, FLT_FORMAT_X11), FLT_SUCCESS);
    Bytes file = readPath(pathOf(path));
    // The image ends the file: the last two 4-byte rows are the pixels.
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(Bytes(file.end() - 8, file.end()), Bytes(std::begin(pixels), std::end(pixels)));

    host::Image loaded;
    ASSERT_EQ(host::load(filter(), path, &loaded), FLT_SUCCESS);
    expectSamePixels(loaded, source);
}

#if defined(_WIN32)
const char kFilterName[] = "xwdfilter.dll";

// The names in a loaded DLL's export directory.
std::set<std::string> exportedNames(void* module) {
    std::set<std::string> names;
    const uint8_t* base = static_cast<const uint8_t*>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.Size == 0) return names;
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    auto nameOffsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.insert(reinterpret_cast<const char*>(base + nameOffsets[i]));
    if (exports->NumberOfFunctions != exports->NumberOfNames) names.insert("(exports by ordinal only)");
    return names;
}
#else
const char kFilterName[] = "libxwdfilter.so";

// The symbols a loaded shared object defines for others: its dynamic
// symbol table, read from the file the loader mapped.
std::set<std::string> exportedNames(void* handle) {
    std::set<std::string> names;
    struct link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return names;
    Bytes file = readPath(map->l_name);
    if (file.size() < sizeof(ElfW(Ehdr))) return names;
    auto header = reinterpret_cast<const ElfW(Ehdr)*>(file.data());
    auto sections = reinterpret_cast<const ElfW(Shdr)*>(file.data() + header->e_shoff);
    for (int s = 0; s < header->e_shnum; ++s) {
        if (sections[s].sh_type != SHT_DYNSYM) continue;
        const char* strings = reinterpret_cast<const char*>(file.data() + sections[sections[s].sh_link].sh_offset);
        auto symbols = reinterpret_cast<const ElfW(Sym)*>(file.data() + sections[s].sh_offset);
        size_t count = sections[s].sh_size / sizeof(ElfW(Sym));
        for (size_t i = 1; i < count; ++i) {
            const ElfW(Sym)& sym = symbols[i];
            bool global = ELF32_ST_BIND(sym.st_info) != STB_LOCAL;
            if (sym.st_shndx != SHN_UNDEF && global && ELF32_ST_VISIBILITY(sym.st_other) == STV_DEFAULT)
                names.insert(strings + sym.st_name);
        }
    }
    return names;
}
#endif

// A host finds the filter by its file name alone, the way the platform's
// loader searches, and sees the three entry points and the optional
// extension fltLoadDeep (deep_channels.h), nothing else.
TEST_F(Platform, FilterLoadsByNameWithExactlyTheThreeExports) {
    host::Filter loaded;
    std::string error;
    ASSERT_TRUE(host::loadFilter(kFilterName, &loaded, &error)) << error;
    EXPECT_EQ(exportedNames(loaded.handle), (std::set<std::string>{"fltInfo", "fltLoad", "fltLoadDeep", "fltSave"}));
    EXPECT_NE(loaded.loadDeep, nullptr);

    // The exports found by name are the working entry points.
    std::string path = tempPath("by-name.xwd");
    const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    host::Image source = greyImage(pixels);
    EXPECT_EQ(host::save(loaded, path, source, 8, FLT_FORMAT_X11), FLT_SUCCESS);
    host::Image back;
    EXPECT_EQ(host::load(loaded, path, &back), FLT_SUCCESS);
    expectSamePixels(back, source);
    host::unloadFilter(&loaded);
}

}  // namespace
