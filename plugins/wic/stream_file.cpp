// A program's stream as bytes with a name. See stream_file.h.
#include "stream_file.h"

#include <cerrno>
#include <memory>
#include <new>

namespace xwdwic {

namespace {

constexpr ULONG kPieceBytes = 1 << 20;

}  // namespace

// ENOMEM is the one shortage reported as lack of memory; another one counts as a full medium, and
// failures not due to room become E_FAIL.
HRESULT StreamFile::failure() const {
    if (bytes_.outOfRoom()) return bytes_.error() == ENOMEM ? E_OUTOFMEMORY : STG_E_MEDIUMFULL;
    return E_FAIL;
}

HRESULT StreamFile::create() {
    try {
        return bytes_.inMemory() ? S_OK : failure();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT StreamFile::fillFrom(IStream* stream) {
    if (!stream) return E_INVALIDARG;
    HRESULT status = create();
    if (FAILED(status)) return status;
    LARGE_INTEGER zero = {};
    // The program may have left its stream anywhere, so the copy starts by going back to the first
    // byte.
    status = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(status)) return status;
    // Pieces of 1 MiB: a large picture's bytes in few writes (the copy is
    // most of the time a decoder's Initialize takes).
    std::unique_ptr<char[]> piece(new (std::nothrow) char[kPieceBytes]);
    if (!piece) return E_OUTOFMEMORY;
    for (;;) {
        ULONG got = 0;
        status = stream->Read(piece.get(), kPieceBytes, &got);
        if (FAILED(status)) return status;
        if (got == 0) break;
        if (!bytes_.append(piece.get(), got)) return failure();
        // S_FALSE comes with the last bytes, which are appended before the loop ends. A short read
        // with S_OK goes on until a read gives 0.
        if (status == S_FALSE) break;  // the stream's end
    }
    if (!bytes_.finish()) return failure();
    const long got = bytes_.readAt(0, head_, sizeof head_);
    // A stream of 5 bytes leaves 5 here, an empty one 0, so headSize() must be asked before head()
    // is compared.
    headSize_ = got > 0 ? static_cast<size_t>(got) : 0;
    return S_OK;
}

HRESULT StreamFile::copyTo(IStream* stream) const {
    if (!stream) return E_INVALIDARG;
    HRESULT writeStatus = S_OK;
    const auto write = [&](const char* data, size_t size) {
        ULONG written = 0;
        writeStatus = stream->Write(data, static_cast<ULONG>(size), &written);
        // A stream can take fewer bytes and still report success.
        if (SUCCEEDED(writeStatus) && written != size) writeStatus = STG_E_MEDIUMFULL;
        return SUCCEEDED(writeStatus);
    };
    try {
        if (bytes_.sendTo(write)) return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // When sendTo fails without a failed write, writeStatus is still S_OK and must not be
    // returned.
    return FAILED(writeStatus) ? writeStatus : E_FAIL;
}

}  // namespace xwdwic
