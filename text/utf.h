// UTF-8 and UTF-16, both ways, without losing a byte.
//
// POSIX file names are bytes and need not be UTF-8; names travel through
// the host records as UTF-16. The pair below maps every byte string to a
// UTF-16 string and back to the same bytes:
//
//   - a well-formed UTF-8 sequence becomes its character (astral characters
//     a surrogate pair);
//   - any other byte (a stray continuation byte, a lead byte without its
//     continuation, an overlong form, an encoded surrogate, a value past
//     U+10FFFF, 0xF5..0xFF) becomes the lone surrogate U+DC00 + byte, that is
//     U+DC80..U+DCFF, one for each such byte.
//
// The encoder undoes exactly that. A UTF-16 string the decoder cannot have
// produced fails: a lone surrogate outside U+DC80..U+DCFF, or escaped bytes
// that together would read back as a character (U+DCC3 U+DCA9 would come
// back as U+00E9), so every name that encodes names one byte string only.
//
// Usage:
//   std::u16string name = xwdtext::utf16FromUtf8(argv[1]);
//   std::string bytes;
//   if (!xwdtext::utf8FromUtf16(name, &bytes)) { /* cannot be represented */ }
#ifndef XWD_TEXT_UTF_H
#define XWD_TEXT_UTF_H

#include <cstddef>
#include <string>

namespace xwdtext {

// The first escaped byte and the last: U+DC80 (0x80) .. U+DCFF (0xFF).
constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;

// Decodes `size` bytes; never fails.
std::u16string utf16FromUtf8(const char* bytes, size_t size);
std::u16string utf16FromUtf8(const std::string& bytes);

// Encodes `count` units into *out (replacing what it held); false, with
// *out cleared, when the units are not what utf16FromUtf8 gives for any
// byte string.
bool utf8FromUtf16(const char16_t* units, size_t count, std::string* out);
bool utf8FromUtf16(const std::u16string& units, std::string* out);

}  // namespace xwdtext

#endif  // XWD_TEXT_UTF_H
