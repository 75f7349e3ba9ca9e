// Temporary files standing for streams. See stream_file.h.
#include "stream_file.h"

#include "text.h"

#include <memory>
#include <new>

namespace xwdwic {

namespace {

// Streams are copied in pieces of this size.
constexpr ULONG kPieceBytes = 1 << 20;

HRESULT lastError() {
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// Holds an open file handle and closes it.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

}  // namespace

StreamFile::~StreamFile() {
    if (!wideName_.empty()) DeleteFileW(wideName_.c_str());
}

HRESULT StreamFile::create() {
    if (!wideName_.empty()) return E_UNEXPECTED;
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return lastError();
    wchar_t name[MAX_PATH + 1];
    // Makes the file, under a name no other file has.
    if (GetTempFileNameW(folder, L"xwd", 0, name) == 0) return lastError();
    wideName_ = name;
    // The file is short-lived: the system may keep it in memory alone.
    SetFileAttributesW(name, FILE_ATTRIBUTE_TEMPORARY);
    std::u16string units(reinterpret_cast<const char16_t*>(name));
    if (!host::utf8(units, &utf8Name_)) return E_FAIL;
    return S_OK;
}

HRESULT StreamFile::fillFrom(IStream* stream) {
    if (!stream) return E_INVALIDARG;
    HRESULT status = create();
    if (FAILED(status)) return status;
    LARGE_INTEGER zero = {};
    status = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(status)) return status;
    Handle file(CreateFileW(wideName_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!file.valid()) return lastError();
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kPieceBytes]);
    if (!piece) return E_OUTOFMEMORY;
    for (;;) {
        ULONG got = 0;
        status = stream->Read(piece.get(), kPieceBytes, &got);
        if (FAILED(status)) return status;
        if (got == 0) break;
        DWORD written = 0;
        if (!WriteFile(file.get(), piece.get(), got, &written, nullptr) || written != got) return lastError();
        for (ULONG i = 0; i < got && headSize_ < sizeof head_; ++i) head_[headSize_++] = piece[i];
        size_ += got;
        if (status == S_FALSE) break;  // the stream's end
    }
    return S_OK;
}

HRESULT StreamFile::copyTo(IStream* stream) const {
    if (!stream) return E_INVALIDARG;
    Handle file(CreateFileW(wideName_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) return lastError();
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kPieceBytes]);
    if (!piece) return E_OUTOFMEMORY;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), piece.get(), kPieceBytes, &got, nullptr)) return lastError();
        if (got == 0) return S_OK;
        ULONG written = 0;
        const HRESULT status = stream->Write(piece.get(), got, &written);
        if (FAILED(status)) return status;
        if (written != got) return STG_E_MEDIUMFULL;
    }
}

}  // namespace xwdwic
