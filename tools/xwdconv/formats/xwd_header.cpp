// Printing a stored XWD header. See xwd_header.h.

#include "xwd_header.h"

#include <cinttypes>
#include <string>

namespace xwdconv {

namespace {

// A window name longer than this is shown cut, with a note.
const size_t kWindowNameShown = 256;

}  // namespace

void printStoredHeader(const StoredHeader& header, std::FILE* out) {
    for (const host::ShownField& field : host::shownFields(header)) {
        std::fprintf(out, "  %-17s %" PRId64, (std::string(field.name) + ":").c_str(), field.value);
        // Masks are bit patterns: shown in hex as well.
        if (field.mask) std::fprintf(out, " (0x%" PRIx64 ")", field.value);
        if (field.meaning) std::fprintf(out, " (%s)", field.meaning);
        std::fputc('\n', out);
    }
    if (header.isX11()) {
        std::string shown;
        for (char c : header.windowName.substr(0, kWindowNameShown))
            shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
        std::fprintf(out, "  %-17s \"%s\"%s\n", "window_name:", shown.c_str(),
                     header.windowName.size() > kWindowNameShown ? " (cut)" : "");
    }
}

}  // namespace xwdconv
