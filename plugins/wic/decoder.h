// decoder.h - the codec's IWICBitmapDecoder and its one frame.
//
// Initialize copies the program's stream into a temporary file
// (stream_file.h) and probes it; the picture is decoded once, at the
// first CopyPixels or CopyPalette of the frame, whole, into the frame's
// pixel format (picture.h), and every later call copies from it. The
// frame keeps the file and the picture alive after the decoder is gone;
// both go when the last of them is released.
#ifndef XWD_WIC_DECODER_H
#define XWD_WIC_DECODER_H

#include <windows.h>

namespace xwdwic {

// A new decoder, for the class factory.
HRESULT createDecoder(REFIID riid, void** out);

}  // namespace xwdwic

#endif  // XWD_WIC_DECODER_H
