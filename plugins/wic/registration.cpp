// The codec's registry keys. See registration.h.
#include "registration.h"

#include "codec_ids.h"

#include <shlobj.h>
#include <wincodec.h>

#include <string>
#include <vector>

namespace xwdwic {

namespace {

// WIC's categories and the shell's handlers the keys point at.
constexpr wchar_t kDecoderCategory[] = L"{7ED96837-96F0-4812-B211-F13C24117ED3}";
// Kept as text because the category is used as a part of a registry path. Registration and removal
// build the same path from it, so a change here would strand keys written earlier.
constexpr wchar_t kEncoderCategory[] = L"{AC757296-3522-4E11-9862-C17BE5A1767E}";
constexpr wchar_t kThumbnailHandlerKey[] = L"{E357FCCD-A995-4576-B01F-234630154E96}";  // IThumbnailProvider
constexpr wchar_t kPhotoThumbnailProvider[] = L"{C7657C4A-9F68-40FA-A4DF-96BC08EB3551}";
constexpr wchar_t kPreviewHandlerKey[] = L"{8895B1C6-B41F-4C1C-A562-0D564250836F}";  // IPreviewHandler
constexpr wchar_t kPhotoPreviewHandler[] = L"{FFE2A43C-56B9-4BF5-9A79-CC6D4285608A}";

constexpr wchar_t kDecoderName[] = L"XWD Decoder";
constexpr wchar_t kEncoderName[] = L"XWD Encoder";
// Value names shared by writeAssociation and removeAssociation, which must agree on them for the
// removal to find what was set.
constexpr wchar_t kContentType[] = L"Content Type";
constexpr wchar_t kPerceivedType[] = L"PerceivedType";

std::wstring text(const GUID& guid) {
    // A GUID in braces is 38 characters, 39 with the terminating null, so 40 always suffices and
    // the result needs no check.
    wchar_t buffer[40];
    StringFromGUID2(guid, buffer, 40);
    return buffer;
}

HRESULT fromWin32(LONG error) { return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error); }

// One key below HKEY_CLASSES_ROOT, made if missing, closed when done.
class Key {
public:
    explicit Key(const std::wstring& path) {
        // RegCreateKeyExW also makes missing parent keys, so callers may name a deep path at once.
        // On failure key_ stays null and status_ holds the error, which turns the setters below
        // into no-ops.
        status_ = fromWin32(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key_, nullptr));
    }
    // A copy would close the same handle twice.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (key_) RegCloseKey(key_);
    }
    HRESULT status() const { return status_; }
    // The setters return the key so that calls can be chained. The first failure stays in status_
    // and the later setters skip their work, so one look at status() after the chain is enough.
    // The size is in bytes and includes the terminating null: "image" is stored as (5 + 1) * 2 =
    // 12 bytes.
    Key& string(const wchar_t* name, const std::wstring& value) {
        if (SUCCEEDED(status_))
            status_ = fromWin32(RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
        return *this;
    }
    Key& number(const wchar_t* name, DWORD value) {
        if (SUCCEEDED(status_))
            status_ = fromWin32(
                RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
        return *this;
    }
    Key& bytes(const wchar_t* name, const BYTE* data, DWORD size) {
        if (SUCCEEDED(status_)) status_ = fromWin32(RegSetValueExW(key_, name, 0, REG_BINARY, data, size));
        return *this;
    }
    // Sets `name` only where the key has no such value yet.
    Key& stringIfMissing(const wchar_t* name, const std::wstring& value) {
        // A value of whatever type or content counts as present, so a content type chosen by
        // another program survives registration.
        if (SUCCEEDED(status_) && RegQueryValueExW(key_, name, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            string(name, value);
        return *this;
    }

private:
    HKEY key_ = nullptr;
    HRESULT status_;
};

// What both classes carry: names, the server, the formats.
HRESULT writeClass(const GUID& clsid, const wchar_t* name, const std::wstring& server,
                   const std::vector<const GUID*>& formats) {
    const std::wstring path = L"CLSID\\" + text(clsid);
    Key key(path);
    // A null name sets the key's default value, which for a COM class is its readable name.
    key.string(nullptr, name)
        .string(L"FriendlyName", name)
        .string(L"Author", L"xwdfilter")
        .string(L"Description", L"X Window System window dumps (XWD, X11 and X10)")
        .string(L"Vendor", text(kVendor))
        .string(L"ContainerFormat", text(kContainerFormat))
        .string(L"Version", L"1.0.0.0")
        .string(L"FileExtensions", kExtension)
        .string(L"MimeTypes", kMimeType)
        .number(L"SupportAnimation", 0)
        .number(L"SupportChromakey", 0)
        .number(L"SupportLossless", 1)
        .number(L"SupportMultiframe", 0);
    if (FAILED(key.status())) return key.status();
    Key inproc(path + L"\\InprocServer32");
    // "Both" lets COM create the object directly in the caller's apartment, single-threaded or
    // multithreaded, without a proxy between them.
    inproc.string(nullptr, server).string(L"ThreadingModel", L"Both");
    if (FAILED(inproc.status())) return inproc.status();
    for (const GUID* format : formats) {
        // The key's existence is the whole entry: the constructor makes it and no value is set.
        Key entry(path + L"\\Formats\\" + text(*format));
        if (FAILED(entry.status())) return entry.status();
    }
    return S_OK;
}

HRESULT writeCategoryInstance(const wchar_t* category, const GUID& clsid, const wchar_t* name) {
    // WIC enumerates codecs through the Instance keys of its categories, so the class keys from
    // writeClass alone would not make the codec discoverable.
    Key key(std::wstring(L"CLSID\\") + category + L"\\Instance\\" + text(clsid));
    key.string(L"CLSID", text(clsid)).string(L"FriendlyName", name);
    return key.status();
}

// The first 8 bytes of a header, big-endian header_size and file_version:
// any header_size below 65,536 (the decoder's QueryCapability takes only
// those of at least 100 bytes for X11, 40 for X10), then version 7 or 6.
HRESULT writePattern(const std::wstring& path, int index, BYTE version) {
    const BYTE pattern[8] = {0, 0, 0, 0, 0, 0, 0, version};
    // A zero mask byte matches anything. Header size 100 is 00 00 00 64: the first two bytes must
    // be zero and the 64 is ignored. Size 65,536 is 00 01 00 00 and fails on its second byte. The
    // version must match in full.
    const BYTE mask[8] = {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // The index names the subkey, so two patterns of one decoder need different indexes or the
    // second overwrites the first.
    Key key(path + L"\\Patterns\\" + std::to_wstring(index));
    key.number(L"Position", 0).number(L"Length", 8).bytes(L"Pattern", pattern, 8).bytes(L"Mask", mask, 8);
    return key.status();
}

HRESULT writeAssociation() {
    Key extension(kExtension);
    extension.stringIfMissing(kContentType, kMimeType).stringIfMissing(kPerceivedType, L"image");
    if (FAILED(extension.status())) return extension.status();
    const std::wstring shellex = std::wstring(kExtension) + L"\\ShellEx\\";
    Key thumbnail(shellex + kThumbnailHandlerKey);
    // Unlike the two values above, the handlers replace whatever was set before.
    thumbnail.string(nullptr, kPhotoThumbnailProvider);
    if (FAILED(thumbnail.status())) return thumbnail.status();
    Key preview(shellex + kPreviewHandlerKey);
    preview.string(nullptr, kPhotoPreviewHandler);
    return preview.status();
}

// ---- Removal ----

HRESULT deleteTree(const std::wstring& path) {
    const LONG error = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    // A missing key counts as removed. That lets unregisterCodec run twice, or clean up after a
    // registration that stopped halfway.
    return error == ERROR_FILE_NOT_FOUND ? S_OK : fromWin32(error);
}

// Deletes the key when it holds no value and no subkey.
void deleteIfEmpty(const std::wstring& path) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
    DWORD subkeys = 0, values = 0;
    const LONG error =
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr);
    RegCloseKey(key);
    // A default value, if set, is among the counted values, so such a key is kept. When the query
    // fails the counts mean nothing and the key stays as well.
    if (error == ERROR_SUCCESS && subkeys == 0 && values == 0) RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
}

// Deletes value `name` of `path` when it still holds `ours`.
void deleteValueIfOurs(const std::wstring& path, const wchar_t* name, const std::wstring& ours) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    wchar_t value[64] = {};
    // Registry strings may be stored without a terminating null. Holding back one character of the
    // zeroed buffer keeps `value` terminated in that case. The size is in bytes, 126 here, or 63
    // characters; a longer value makes the query fail and is left in place.
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
        type == REG_SZ && ours == value)
        RegDeleteValueW(key, name);
    RegCloseKey(key);
}

// Whether the decoder is registered in the other architecture's view of
// the registry (64-bit Windows keeps one class table for each).
bool otherViewHasDecoder() {
#ifdef _WIN64
    // The flag picks the view this build doesn't see by default: a 64-bit DLL looks among the
    // 32-bit classes, a 32-bit one among the 64-bit classes.
    const REGSAM otherView = KEY_WOW64_32KEY;
#else
    const REGSAM otherView = KEY_WOW64_64KEY;
    BOOL wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return false;  // 32-bit Windows: one view
#endif
    // Looked up in the machine-wide class table, so a decoder registered for a single user is not
    // found.
    const std::wstring path = L"Software\\Classes\\CLSID\\" + text(kDecoderClsid);
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | otherView, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void removeAssociation() {
    const std::wstring extension = kExtension;
    const std::wstring shellex = extension + L"\\ShellEx";
    // The order runs from the inside out: the handler keys go before ShellEx is tested for
    // emptiness, and ShellEx and the two values before the extension key is. Handlers or values of
    // other programs keep their parent keys alive.
    deleteTree(shellex + L"\\" + kThumbnailHandlerKey);
    deleteTree(shellex + L"\\" + kPreviewHandlerKey);
    deleteIfEmpty(shellex);
    deleteValueIfOurs(extension, kContentType, kMimeType);
    deleteValueIfOurs(extension, kPerceivedType, L"image");
    deleteIfEmpty(extension);
}

}  // namespace

HRESULT registerCodec(HMODULE module) {
    wchar_t server[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameW(module, server, MAX_PATH + 1);
    // A path that doesn't fit is cut and the buffer size, MAX_PATH + 1, is returned, so the second
    // test catches truncation; a cut path must not be registered as the server.
    if (length == 0 || length > MAX_PATH) return E_FAIL;

    // These are the formats pixelFormatOf can return; a new PixelKind needs its format added here.
    HRESULT status = writeClass(kDecoderClsid, kDecoderName, server,
                                {&GUID_WICPixelFormat1bppIndexed, &GUID_WICPixelFormat8bppIndexed,
                                 &GUID_WICPixelFormat24bppBGR});
    const std::wstring decoderPath = L"CLSID\\" + text(kDecoderClsid);
    // From here each step runs only while the ones before succeeded, so `status` ends up holding
    // the first error.
    if (SUCCEEDED(status)) status = writePattern(decoderPath, 0, 7);
    if (SUCCEEDED(status)) status = writePattern(decoderPath, 1, 6);
    if (SUCCEEDED(status)) status = writeCategoryInstance(kDecoderCategory, kDecoderClsid, kDecoderName);
    if (SUCCEEDED(status))
        status = writeClass(kEncoderClsid, kEncoderName, server,
                            {&GUID_WICPixelFormat1bppIndexed, &GUID_WICPixelFormat4bppIndexed,
                             &GUID_WICPixelFormat8bppIndexed, &GUID_WICPixelFormat16bppBGR565,
                             &GUID_WICPixelFormat24bppBGR, &GUID_WICPixelFormat32bppBGR});
    if (SUCCEEDED(status)) status = writeCategoryInstance(kEncoderCategory, kEncoderClsid, kEncoderName);
    if (SUCCEEDED(status)) status = writeAssociation();
    if (FAILED(status)) {
        // Takes back the keys written so far. Its own result is dropped so that the caller learns
        // why the registration failed.
        unregisterCodec();
        return status;
    }
    // Explorer drops the icons it kept for .xwd files.
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return S_OK;
}

HRESULT unregisterCodec() {
    HRESULT status = S_OK;
    const std::wstring paths[] = {
        L"CLSID\\" + text(kDecoderClsid),
        L"CLSID\\" + text(kEncoderClsid),
        std::wstring(L"CLSID\\") + kDecoderCategory + L"\\Instance\\" + text(kDecoderClsid),
        std::wstring(L"CLSID\\") + kEncoderCategory + L"\\Instance\\" + text(kEncoderClsid),
    };
    for (const std::wstring& path : paths) {
        const HRESULT removed = deleteTree(path);
        // One failure doesn't stop the loop; the other trees are still removed, and the first
        // error is the one reported.
        if (FAILED(removed) && SUCCEEDED(status)) status = removed;
    }
    // The two architectures have separate CLSID tables but share the extension's keys. While the
    // other one's decoder is still registered, it needs the association, and the last one to go
    // removes it.
    if (!otherViewHasDecoder()) removeAssociation();
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return status;
}

}  // namespace xwdwic
