// File names between UTF-8 and UTF-16. See text.h.

#include "text.h"

namespace host {

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one well-formed UTF-8 sequence at text[i]; false for a stray or
// truncated byte, an overlong form, a surrogate or a value past U+10FFFF.
bool decodeOne(const std::string& text, size_t* i, uint32_t* cp) {
    const unsigned char c = static_cast<unsigned char>(text[*i]);
    size_t extra;
    uint32_t value, least;
    if (c < 0x80) { *cp = c; ++*i; return true; }
    if ((c & 0xE0) == 0xC0) { extra = 1; value = c & 0x1F; least = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; value = c & 0x0F; least = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; value = c & 0x07; least = 0x10000; }
    else return false;
    if (text.size() - *i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
        unsigned char next = static_cast<unsigned char>(text[*i + k]);
        if (!continuation(next)) return false;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    *cp = value;
    *i += extra + 1;
    return true;
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

bool utf16(const std::string& utf8, std::u16string* out) {
    out->clear();
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp;
        // A NUL inside the name would cut it short on the way to the disk.
        if (utf8[i] == '\0' || !decodeOne(utf8, &i, &cp)) {
            out->clear();
            return false;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *out += static_cast<char16_t>(0xD800 + (cp >> 10));
            *out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *out += static_cast<char16_t>(cp);
        }
    }
    return true;
}

std::u16string utf16(const std::string& utf8) {
    std::u16string out;
    utf16(utf8, &out);
    return out;
}

std::string utf8(const uint16_t* text, size_t max) {
    std::string out;
    for (size_t i = 0; i < max && text[i]; ++i) {
        uint32_t unit = text[i];
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && i + 1 < max && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
            ++i;
        } else {
            appendUtf8(out, unit);  // a lone surrogate keeps its three-byte form
        }
    }
    return out;
}

std::string utf8(const std::u16string& text) {
    return utf8(reinterpret_cast<const uint16_t*>(text.c_str()), text.size());
}

}  // namespace host
