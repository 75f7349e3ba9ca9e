// stream_file.h - the bytes of a program's stream reachable through a file
// name, over the host library's bytes with a name (byte_name.h).
//
// The filter opens files by name, and WIC hands a codec an IStream (a file,
// memory, a network stream, a part of a container). A StreamFile holds a
// copy of the stream's bytes for a load, or the file a save writes, whose
// bytes then go to the program's stream. On Windows the name is a
// temporary file of its own in the user's temporary folder, removed when
// the StreamFile goes, which the codec's objects see to when their last
// reference is released.
#ifndef XWD_WIC_STREAM_FILE_H
#define XWD_WIC_STREAM_FILE_H

#include <windows.h>
#include <objidl.h>

#include "byte_name.h"

#include <cstdint>
#include <string>

namespace xwdwic {

class StreamFile {
public:
    // Makes the empty file a save writes.
    HRESULT create();
    // Copies every byte of `stream`, from its start, into a new file. The
    // stream is left at its end.
    HRESULT fillFrom(IStream* stream);
    // Writes the whole file to `stream` at its current position.
    HRESULT copyTo(IStream* stream) const;

    // The file's name as the host library takes it (UTF-8).
    const std::string& name() const { return bytes_.name(); }
    uint64_t size() const { return bytes_.size(); }
    // The first bytes filled in (up to 8), for the signature test.
    const uint8_t* head() const { return head_; }
    size_t headSize() const { return headSize_; }

private:
    // The failure of the bytes' last call as a result.
    HRESULT failure() const;

    host::NamedBytes bytes_;
    uint8_t head_[8] = {};
    size_t headSize_ = 0;
};

}  // namespace xwdwic

#endif  // XWD_WIC_STREAM_FILE_H
