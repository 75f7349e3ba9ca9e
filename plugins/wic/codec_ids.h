// codec_ids.h - the identifiers this codec is known by: its two COM
// classes, the container format a WIC program names XWD files with, the
// vendor, and the MIME type and extension it registers.
#ifndef XWD_WIC_CODEC_IDS_H
#define XWD_WIC_CODEC_IDS_H

#include <windows.h>

namespace xwdwic {

// {96B9F6F6-81A9-479D-93D1-B963669F7F34}
constexpr GUID kDecoderClsid = {0x96b9f6f6, 0x81a9, 0x479d, {0x93, 0xd1, 0xb9, 0x63, 0x66, 0x9f, 0x7f, 0x34}};
// {A84F761A-D8F2-4BB1-8987-621120348000}
constexpr GUID kEncoderClsid = {0xa84f761a, 0xd8f2, 0x4bb1, {0x89, 0x87, 0x62, 0x11, 0x20, 0x34, 0x80, 0x00}};
// GUID_ContainerFormatXwd, for programs that pick the encoder by format:
// {817EE0E7-FC52-4361-BB49-305F1DEA30A0}
constexpr GUID kContainerFormat = {0x817ee0e7, 0xfc52, 0x4361, {0xbb, 0x49, 0x30, 0x5f, 0x1d, 0xea, 0x30, 0xa0}};
// {FDD9EE61-9564-46BF-A3D7-3B02E9A45044}
constexpr GUID kVendor = {0xfdd9ee61, 0x9564, 0x46bf, {0xa3, 0xd7, 0x3b, 0x02, 0xe9, 0xa4, 0x50, 0x44}};

constexpr wchar_t kMimeType[] = L"image/x-xwindowdump";
constexpr wchar_t kExtension[] = L".xwd";

}  // namespace xwdwic

#endif  // XWD_WIC_CODEC_IDS_H
