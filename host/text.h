// text.h - file names between the UTF-8 the host keeps and the UTF-16 the
// filter's records carry. A name converts only when the kernel turns the
// UTF-16 back into exactly the same bytes, so a file is never created or
// opened under another name than the one asked for.
#ifndef XWD_HOST_TEXT_H
#define XWD_HOST_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// UTF-8 to the UTF-16 the records carry (NUL-terminated through c_str());
// false, with *out emptied, when the name has no such form.
bool utf16(const std::string& utf8, std::u16string* out);

// The same for names known to convert (tests, benchmarks); empty otherwise.
std::u16string utf16(const std::string& utf8);

// UTF-16 to UTF-8: the inverse of utf16 for every name it converts; stops at
// a NUL or after `max` units.
std::string utf8(const std::u16string& text);
std::string utf8(const uint16_t* text, size_t max);

}  // namespace host

#endif  // XWD_HOST_TEXT_H
