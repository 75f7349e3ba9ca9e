// program_support.h - what tests that hold a program to xwdconv share (the
// desktop plug-ins' tests): a scratch folder of the process's own, files
// read and written whole, xwdconv run on arguments, and its PPM read back
// (pnm.h). Header-only, POSIX, no toolkit.
#ifndef XWD_TEST_PROGRAM_SUPPORT_H
#define XWD_TEST_PROGRAM_SUPPORT_H

#include "pnm.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xwdtest {

// A folder of this process's own under $TMPDIR (else /tmp), made at the
// first call; the caller removes it at the end.
inline const std::string& scratchFolder() {
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/xwd-test-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
    }();
    return folder;
}

// A fresh name in the scratch folder, unique within the process (threads too).
inline std::string scratchName(const std::string& stem, const std::string& extension) {
    static std::mutex lock;
    static int serial = 0;
    std::lock_guard<std::mutex> guard(lock);
    return scratchFolder() + "/" + stem + "-" + std::to_string(serial++) + extension;
}

inline std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool writeWhole(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Runs `program` with `args`, its output and messages dropped; true when
// it exits 0.
inline bool runQuietly(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all(1, program);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// xwdconv's decoding of the file at `path`, through a PPM in the scratch
// folder; false when xwdconv refuses it.
inline bool xwdconvDecode(const std::string& xwdconv, const std::string& path, RgbImage* out) {
    const std::string ppm = scratchName("decoded", ".ppm");
    std::string error;
    bool decoded = runQuietly(xwdconv, {"convert", path, ppm}) && parsePnm(readWhole(ppm), out, &error);
    unlink(ppm.c_str());
    return decoded;
}

}  // namespace xwdtest

#endif  // XWD_TEST_PROGRAM_SUPPORT_H
