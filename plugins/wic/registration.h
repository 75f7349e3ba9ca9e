// registration.h - the registry keys of the codec, written by
// DllRegisterServer and removed by DllUnregisterServer (regsvr32 and
// regsvr32 /u): the two COM classes with what WIC reads of a codec (its
// names, container format, vendor, pixel formats, .xwd, the MIME type,
// the first bytes of X11 and X10 headers), their places in WIC's decoder
// and encoder categories, and the .xwd association to the system's photo
// thumbnail and preview handlers, through which Explorer shows XWD files.
#ifndef XWD_WIC_REGISTRATION_H
#define XWD_WIC_REGISTRATION_H

#include <windows.h>

namespace xwdwic {

HMODULE codecModule();

// Writes every key and value, the DLL at `module` as the server of both
// classes. A failure removes what was written.
HRESULT registerCodec(HMODULE module);

// Removes every key the registration wrote, and of the .xwd key only what
// it added (the key itself when nothing else is left in it). The .xwd
// association stays while the codec of the other architecture (the 32 or
// 64-bit registry view) is still registered. S_OK also when nothing was
// there.
HRESULT unregisterCodec();

}  // namespace xwdwic

#endif  // XWD_WIC_REGISTRATION_H
