// encoder.h - the codec's IWICBitmapEncoder and its one frame: a WIC
// program saves XWD (X11) through the filter.
//
// The frame takes 1, 4 and 8-bit indexed pixels (with the palette of the
// frame or the encoder), 16-bit 5-6-5, 24-bit and 32-bit blue-green-red
// ones, and is written at that depth; any other format a program asks for
// is answered with the nearest of these (32bppBGR for 32-bit formats with
// alpha, 4bppIndexed for 2-bit indexes, else 24bppBGR), and WriteSource
// brings any source to it through WIC's format converter. At the frame's
// Commit the picture is saved by the filter into a temporary file
// (stream_file.h), whose bytes then go to the program's stream.
#ifndef XWD_WIC_ENCODER_H
#define XWD_WIC_ENCODER_H

#include <windows.h>

namespace xwdwic {

// A new encoder, for the class factory.
HRESULT createEncoder(REFIID riid, void** out);

}  // namespace xwdwic

#endif  // XWD_WIC_ENCODER_H
