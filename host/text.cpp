// File names between UTF-8 and UTF-16. See text.h.

#include "text.h"

#include "utf.h"

namespace host {

// Wraps the xwdtext converters: the forms with an output pointer report failure through their
// bool, while the others return just a string.
bool utf16(const std::string& name, std::u16string* out) {
    if (name.find('\0') != std::string::npos) {
        out->clear();
        return false;
    }
    *out = xwdtext::utf16FromUtf8(name);
    return true;
}

std::u16string utf16(const std::string& name) {
    std::u16string out;
    utf16(name, &out);
    return out;
}

bool utf8(const std::u16string& text, std::string* out) { return xwdtext::utf8FromUtf16(text, out); }

std::string utf8(const uint16_t* text, size_t max) {
    std::u16string units;
    // The limit is tested first, so text[max] is never read.
    for (size_t i = 0; i < max && text[i]; ++i) units += static_cast<char16_t>(text[i]);
    std::string out;
    if (xwdtext::utf8FromUtf16(units, &out)) return out;
    for (char16_t unit : units) out += unit < 0x80 ? static_cast<char>(unit) : '?';
    return out;
}

std::string utf8(const std::u16string& text) {
    return utf8(reinterpret_cast<const uint16_t*>(text.c_str()), text.size());
}

}  // namespace host
