// Finding the filter library. See filter_search.h.

#include "filter_search.h"

#include "native_names.h"

namespace xwdconv {

namespace {

// Lists where the filter library may be, picks the first candidate that is a regular file, and
// words the message for a failed load. A library named by option or configuration is the sole
// candidate, with no fallback to the program's folders. A bare name gets "./" in front, since a
// dynamic loader would otherwise look for it in its own search path.
std::string asFileName(const std::string& path) {
    return path.find_first_of("/\\") == std::string::npos ? "./" + path : path;
}

}  // namespace

std::vector<std::string> filterCandidates(const std::string& option, const char* configured,
                                          const std::string& programFolder, const std::string& fileName,
                                          const std::string& binToLib) {
    if (!option.empty()) return {asFileName(option)};
    // An empty setting counts as none.
    if (configured && *configured) return {asFileName(configured)};
    return {programFolder + "/" + fileName, programFolder + "/" + binToLib + "/" + fileName};
}

std::string chooseFilter(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates)
        if (fileType(candidate) == FileType::Regular) return candidate;
    // back() needs a non-empty list, which filterCandidates returns in each branch.
    return candidates.back();
}

std::string filterNotFound(const std::vector<std::string>& candidates, const std::string& loaderError) {
    std::string text = "cannot load the filter: " + loaderError + "\n  tried:";
    for (const std::string& candidate : candidates) {
        FileType type = fileType(candidate);
        text += "\n    " + candidate +
                (type == FileType::Missing ? " (no such file)" : type == FileType::Regular ? "" : " (not a file)");
    }
    text += "\n  name the library with --filter PATH or XWD_FILTER_LIBRARY=PATH";
    return text;
}

}  // namespace xwdconv
