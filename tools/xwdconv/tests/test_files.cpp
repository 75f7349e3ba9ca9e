// Scratch files and in-process runs for xwdconv's unit tests. See test_files.h.

#include "test_files.h"

#include "program.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <process.h>
// These macros let Redirect below use the POSIX spellings on Windows too. They replace the bare
// words from here on, so they come after the includes, and a member call such as stream.close()
// written further down would be renamed as well.
#define dup _dup
#define dup2 _dup2
#define close _close
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace xwdtest {

namespace {

// The folder's name outlives the statics, for the exit handler below.
const std::string* scratchMade = nullptr;

// Each run's scratch folder goes when the run ends, so runs leave nothing
// behind in the temporary folder.
void removeScratchFolder() {
    // With an error_code, a failed removal is reported there instead of thrown; an exception
    // leaving an exit handler would terminate the process.
    std::error_code ignored;
    if (scratchMade) std::filesystem::remove_all(*scratchMade, ignored);
}

std::string registeredForRemoval(const std::string& folder) {
    // This runs while scratchFolder's static is still being initialised, so that string is
    // destroyed before the handler runs, and the handler needs this heap copy.
    scratchMade = new std::string(folder);
    std::atexit(removeScratchFolder);
    return folder;
}

}  // namespace

const std::string& scratchFolder() {
    static const std::string folder = registeredForRemoval([] {
#if defined(_WIN32)
        const char* base = std::getenv("TEMP");
        std::string name = std::string(base && *base ? base : ".") + "\\xwdconv-tests-" + std::to_string(_getpid());
        _mkdir(name.c_str());
        return name;
#else
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/xwdconv-tests-XXXXXX";
        // mkdtemp overwrites the X's in place, so it gets a writable, null-terminated copy of the
        // pattern.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        return std::string(mkdtemp(name.data()));
#endif
    }());
    return folder;
}

std::string scratchPath(const std::string& name) {
#if defined(_WIN32)
    return scratchFolder() + "\\" + name;
#else
    return scratchFolder() + "/" + name;
#endif
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a caller reopens the file. Binary mode keeps newlines unchanged on Windows.
    std::ofstream(path, std::ios::binary) << bytes;
}

void makeFolder(const std::string& path) {
#if defined(_WIN32)
    _mkdir(path.c_str());
#else
    mkdir(path.c_str(), 0755);
#endif
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    // A file that can't be opened yields an empty string, the same as an empty file; fileExists
    // tells them apart.
    all << in.rdbuf();
    return all.str();
}

bool fileExists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

void removeFile(const std::string& path) { std::remove(path.c_str()); }

std::string ppm(int width, int height, const std::vector<uint32_t>& pixels) {
    std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    // Each cast keeps the low eight bits, so 0x123456 becomes the bytes 12 34 56. The number of
    // pixels isn't compared with width x height.
    for (uint32_t c : pixels) {
        out.push_back(static_cast<char>(c >> 16));
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c));
    }
    return out;
}

xwdconv::ConvertResult convert(const std::string& input, const std::string& output, const char* format,
                               const xwdconv::ConvertOptions& options) {
    // Emptying the output first keeps bytes of an earlier conversion to the same name from passing
    // for this one's.
    writeFile(output, "");
    return xwdconv::convertFile(host::sharedFilter(), input, output, *xwdconv::formatNamed(format), options);
}

namespace {

void putBe32(std::string* out, uint32_t v) {
    // Highest byte first: 0x01020304 gives 01 02 03 04. The shift is signed so that it can fall
    // below zero and end the loop.
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

}  // namespace

std::string x11File(const std::vector<Field>& fields, const std::string& body) {
    // The fields by the names and places of the host's table.
    uint32_t values[25] = {100, 7};
    // Offsets are in bytes and each field takes four, so offset 8 sets values[2]. A name listed
    // twice keeps its last value, and one the table lacks changes nothing.
    for (const Field& f : fields)
        for (const auto& field : host::x11FieldTable())
            if (std::string(field.name) == f.name) values[field.offset / 4] = f.value;
    std::string out;
    for (uint32_t v : values) putBe32(&out, v);
    return out + body;
}

std::string x11Entry(uint32_t pixel, uint16_t red, uint16_t green, uint16_t blue) {
    std::string out;
    putBe32(&out, pixel);
    for (uint16_t v : {red, green, blue}) {
        out.push_back(static_cast<char>(v >> 8));
        out.push_back(static_cast<char>(v));
    }
    // The flags and a pad byte complete the entry: 4 + 6 + 2 = 12 bytes.
    out += {7, 0};
    return out;
}

namespace {

// Points descriptor `target` at the file `path` until restore().
class Redirect {
public:
    Redirect(int target, const std::string& path, int flags) : target_(target) {
        // The duplicate keeps the original stream open while dup2 puts the file in its place.
        // There is no destructor, so the caller must call restore().
        saved_ = dup(target);
        int fd = open(path.c_str(), flags, 0600);
        dup2(fd, target);
        close(fd);
    }
    void restore() {
        dup2(saved_, target_);
        close(saved_);
    }

private:
    int target_;
    int saved_;
};

}  // namespace

Outcome runXwdconv(const std::vector<std::string>& arguments, const std::string& input) {
    std::vector<std::string> argv = {"xwdconv"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string outPath = scratchPath("run.out"), errPath = scratchPath("run.err");
#if defined(_WIN32)
    const int kWrite = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, kRead = _O_RDONLY | _O_BINARY;
#else
    const int kWrite = O_WRONLY | O_CREAT | O_TRUNC, kRead = O_RDONLY;
#endif
    // Text already buffered has to leave before the switch, or it would land in the capture files.
    std::fflush(stdout);
    std::fflush(stderr);
    Redirect out(1, outPath, kWrite), err(2, errPath, kWrite);
    Redirect* in = input.empty() ? nullptr : new Redirect(0, input, kRead);
    Outcome run;
    run.status = xwdconv::runProgram(argv);
    // What the run left in the buffers must reach the capture files before the descriptors are put
    // back.
    std::fflush(stdout);
    std::fflush(stderr);
    if (in) {
        in->restore();
        delete in;
    }
    err.restore();
    out.restore();
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

}  // namespace xwdtest
