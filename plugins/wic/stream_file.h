// stream_file.h - the bytes of a stream reachable through a file name.
//
// The filter opens files by name, and WIC hands a codec an IStream (a file,
// memory, a network stream, a part of a container). A StreamFile is a
// temporary file in the user's temporary folder that holds a copy of the
// stream's bytes for a load, or takes the file a save writes, whose bytes
// then go to the program's stream. The file is deleted when the StreamFile
// is destroyed, which the codec's objects do when their last reference
// goes.
#ifndef XWD_WIC_STREAM_FILE_H
#define XWD_WIC_STREAM_FILE_H

#include <windows.h>
#include <objidl.h>

#include <cstdint>
#include <string>

namespace xwdwic {

class StreamFile {
public:
    StreamFile() = default;
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;
    ~StreamFile();

    // Makes an empty temporary file.
    HRESULT create();
    // Copies every byte of `stream`, from its start, into the file (made
    // first). The stream is left at its end.
    HRESULT fillFrom(IStream* stream);
    // Writes the whole file to `stream` at its current position.
    HRESULT copyTo(IStream* stream) const;

    // The file's name as the host library takes it (UTF-8).
    const std::string& name() const { return utf8Name_; }
    uint64_t size() const { return size_; }
    // The first bytes filled in (up to 8), for the signature test.
    const uint8_t* head() const { return head_; }
    size_t headSize() const { return headSize_; }

private:
    std::wstring wideName_;
    std::string utf8Name_;
    uint64_t size_ = 0;
    uint8_t head_[8] = {};
    size_t headSize_ = 0;
};

}  // namespace xwdwic

#endif  // XWD_WIC_STREAM_FILE_H
