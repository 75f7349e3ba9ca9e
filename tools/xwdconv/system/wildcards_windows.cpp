// Wildcards in operands, on Windows. See wildcards.h.
#include "wildcards.h"

#include "host.h"

#include <algorithm>

#include <windows.h>

namespace xwdconv {

namespace {

bool hasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// The name as the file system compares names: upper case, by the
// invariant rules (no locale's own).
std::u16string folded(std::u16string text) {
    if (!text.empty())
        LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, reinterpret_cast<const wchar_t*>(text.c_str()),
                     static_cast<int>(text.size()), reinterpret_cast<wchar_t*>(&text[0]), static_cast<int>(text.size()));
    return text;
}

// The names in `folder` (UTF-8, "" for the current one) matching `pattern`.
std::vector<std::string> matches(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> found;
    std::u16string wideFolder, widePattern;
    if (!host::utf16(folder + "*", &wideFolder) || !host::utf16(pattern, &widePattern)) return found;
    const std::u16string want = folded(widePattern);
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(reinterpret_cast<const wchar_t*>(wideFolder.c_str()), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        const std::u16string name(reinterpret_cast<const char16_t*>(entry.cFileName));
        if (name == u"." || name == u"..") continue;
        std::string utf8Name;
        if (wildcardMatch(want, folded(name)) && host::utf8(name, &utf8Name)) found.push_back(folder + utf8Name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

bool wildcardMatch(const std::u16string& pattern, const std::u16string& name) {
    // As everywhere on Windows, a pattern ending in ".*" also takes a name
    // with no extension: `*.*` is every file, `READ*.*` takes README.
    const size_t size = pattern.size();
    if (size >= 2 && pattern.compare(size - 2, 2, u".*") == 0 && name.find(u'.') == std::u16string::npos &&
        wildcardMatch(pattern.substr(0, size - 2), name))
        return true;
    // The usual greedy match with one point to come back to: the last star.
    size_t p = 0, n = 0, star = std::u16string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p, ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = n;
        } else if (star != std::u16string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

void expandWildcards(std::vector<std::string>* operands) {
    std::vector<std::string> expanded;
    for (const std::string& operand : *operands) {
        const size_t cut = operand.find_last_of("\\/:");
        const std::string folder = cut == std::string::npos ? "" : operand.substr(0, cut + 1);
        const std::string last = cut == std::string::npos ? operand : operand.substr(cut + 1);
        std::vector<std::string> found;
        if (hasWildcard(last) && !hasWildcard(folder)) found = matches(folder, last);
        if (found.empty())
            expanded.push_back(operand);
        else
            expanded.insert(expanded.end(), found.begin(), found.end());
    }
    operands->swap(expanded);
}

}  // namespace xwdconv
