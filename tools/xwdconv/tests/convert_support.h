// convert_support.h - what the formats tests share: a folder of their own
// for files, reading and writing whole files, one conversion as xwdconv
// makes it, and small PPM pictures.
#ifndef XWDCONV_TESTS_CONVERT_SUPPORT_H
#define XWDCONV_TESTS_CONVERT_SUPPORT_H

#include "formats.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace convert_support {

// A new folder under the temporary folder, made once per test program.
inline std::string tempFolder() {
    static std::string folder = [] {
#if defined(_WIN32)
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        std::string made = std::string(base) + "xwdconv-tests-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(made.c_str(), nullptr);
        return made;
#else
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/xwdconv-tests-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        return std::string(mkdtemp(name.data()));
#endif
    }();
    return folder;
}

inline std::string tempPath(const std::string& name) { return tempFolder() + "/" + name; }

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Converts `input` into a fresh file named `output`, as the converter does.
inline xwdconv::ConvertResult convert(const std::string& input, const std::string& output, const char* format,
                                      const xwdconv::ConvertOptions& options = xwdconv::ConvertOptions()) {
    writeFile(output, "");
    return xwdconv::convertFile(host::sharedFilter(), input, output, *xwdconv::formatNamed(format), options);
}

// A P6 file of `width` x `height` pixels given as 0xRRGGBB.
inline std::string ppm(int width, int height, const std::vector<uint32_t>& pixels) {
    std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (uint32_t c : pixels) {
        out.push_back(static_cast<char>(c >> 16));
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c));
    }
    return out;
}

}  // namespace convert_support

#endif  // XWDCONV_TESTS_CONVERT_SUPPORT_H
