// Finding the kernel's DLL on Windows. See kernel_library.h.
#include "kernel_library.h"

#include "host.h"

#include <windows.h>

namespace xwdconv {

namespace {

constexpr char kKernelFileName[] = "xwdkernel.dll";

// The system's words for a loader error, without the closing line break;
// a DLL of the other architecture in our own (the system's are "%1 is not
// a valid Win32 application" and the like, the insert left out).
std::string systemText(DWORD code) {
    if (code == ERROR_BAD_EXE_FORMAT) return host::notOurArchitecture() + " (error 193)";
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words;
    if (length && text) words = host::utf8(std::u16string(reinterpret_cast<const char16_t*>(text), length));
    if (text) LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
    return words.empty() ? "error " + std::to_string(code) : words + " (error " + std::to_string(code) + ")";
}

HMODULE loadNamed(const std::string& name, DWORD* error) {
    std::u16string wide;
    if (!host::utf16(name, &wide)) return nullptr;
    // The kernel's own imports are the system's; its folder is searched too.
    HMODULE module = LoadLibraryExW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr,
                                    name.find_first_of("\\/") != std::string::npos ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    if (!module) *error = GetLastError();
    return module;
}

}  // namespace

bool loadKernelLibrary(std::string* error) {
    const std::string beside = host::programFolder() + "\\" + kKernelFileName;
    DWORD besideError = 0, searchError = 0;
    // Kept loaded for the whole run: the delay-load helper finds it by name.
    if (loadNamed(beside, &besideError) || loadNamed(kKernelFileName, &searchError)) return true;
    *error = std::string("cannot load the imaging kernel ") + kKernelFileName + ", which xwdconv and the filter need\n" +
             "  tried: " + beside + ": " + systemText(besideError) + "\n" +
             "  tried: the system's DLL search path (PATH): " + systemText(searchError) + "\n" +
             "  " + kKernelFileName + " comes with xwdconv.exe and xwdfilter.dll: put it beside xwdconv.exe";
    return false;
}

}  // namespace xwdconv
