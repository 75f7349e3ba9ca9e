#include "utf.h"

#include <cstdint>

namespace xwdtext {

namespace {

bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at bytes[0], and its code point
// in *codePoint; 0 when the bytes there do not form one. The ranges of the
// second byte exclude overlong forms (after 0xE0 and 0xF0), surrogates
// (after 0xED) and values past U+10FFFF (after 0xF4).
size_t sequenceAt(const uint8_t* bytes, size_t left, uint32_t* codePoint) {
    uint8_t lead = bytes[0];
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < length || bytes[1] < low || bytes[1] > high) return 0;
    uint32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if (!isContinuation(bytes[i])) return 0;
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    *codePoint = value;
    return length;
}

void appendUtf16(std::u16string& out, uint32_t codePoint) {
    if (codePoint < 0x10000) {
        out += static_cast<char16_t>(codePoint);
        return;
    }
    codePoint -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (codePoint >> 10));
    out += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
}

void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Encodes units to bytes, escapes back to their bytes; false for a lone
// surrogate that is not an escape.
bool encodeUnits(const char16_t* units, size_t count, std::string& out) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t unit = units[i];
        if (isHighSurrogate(unit)) {
            if (i + 1 >= count || !isLowSurrogate(units[i + 1])) return false;
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else if (isLowSurrogate(unit)) {
            if (unit < kFirstEscape || unit > kLastEscape) return false;
            out += static_cast<char>(unit - 0xDC00);
        } else {
            appendUtf8(out, unit);
        }
    }
    return true;
}

// True when decoding the bytes gives back exactly these units: escapes that
// spell a well-formed sequence would read back as that character instead.
bool decodesTo(const std::string& bytes, const char16_t* units, size_t count) {
    std::u16string back = utf16FromUtf8(bytes);
    return back.size() == count && back.compare(0, count, units, count) == 0;
}

bool hasEscape(const char16_t* units, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (units[i] >= kFirstEscape && units[i] <= kLastEscape) return true;
    return false;
}

}  // namespace

std::u16string utf16FromUtf8(const char* bytes, size_t size) {
    const uint8_t* in = reinterpret_cast<const uint8_t*>(bytes);
    std::u16string out;
    out.reserve(size);
    for (size_t i = 0; i < size;) {
        uint32_t codePoint = 0;
        size_t length = sequenceAt(in + i, size - i, &codePoint);
        if (length == 0) {
            out += static_cast<char16_t>(0xDC00 + in[i]);  // bytes below 0x80 always decode
            ++i;
            continue;
        }
        appendUtf16(out, codePoint);
        i += length;
    }
    return out;
}

std::u16string utf16FromUtf8(const std::string& bytes) { return utf16FromUtf8(bytes.data(), bytes.size()); }

bool utf8FromUtf16(const char16_t* units, size_t count, std::string* out) {
    out->clear();
    out->reserve(count);
    // Only escaped bytes can read back differently, so the check in
    // decodesTo runs for names that hold one.
    bool ok = encodeUnits(units, count, *out) && (!hasEscape(units, count) || decodesTo(*out, units, count));
    if (!ok) out->clear();
    return ok;
}

bool utf8FromUtf16(const std::u16string& units, std::string* out) {
    return utf8FromUtf16(units.data(), units.size(), out);
}

}  // namespace xwdtext
