// text.h - file names between the UTF-8 the host keeps (on POSIX systems
// the bytes as given, UTF-8 or not) and the UTF-16 the filter's records
// carry, through the shared lossless pair (text/utf.h): the kernel turns the
// UTF-16 back into exactly the bytes it came from, so a file is never
// created or opened under another name than the one asked for.
#ifndef XWD_HOST_TEXT_H
#define XWD_HOST_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// A name to the UTF-16 the records carry (NUL-terminated through c_str());
// false, with *out emptied, for a name holding a NUL, which would end it
// early on its way to the disk.
bool utf16(const std::string& name, std::u16string* out);

// The same for names known to convert (tests, benchmarks); empty otherwise.
std::u16string utf16(const std::string& name);

// UTF-16 back to the name: the inverse of utf16; false, with *out emptied,
// for units no name converts to (a lone surrogate, say).
bool utf8(const std::u16string& text, std::string* out);

// UTF-16 text for showing (a compression name, a module path): up to a NUL
// or `max` units, with '?' for each unit that stands for no byte string.
std::string utf8(const uint16_t* text, size_t max);
std::string utf8(const std::u16string& text);

}  // namespace host

#endif  // XWD_HOST_TEXT_H
