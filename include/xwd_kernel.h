/*
 * xwd_kernel.h - the imaging kernel's operations.
 *
 * The filter does no file, memory or palette work of its own; it calls these.
 * Allocation and release take the caller's source line and source-file tag,
 * and the kernel keeps a record of every live block and palette.
 *
 * Palette attachment: a HostBitmap whose host wants palettes stores, in the
 * first pointer-sized bytes of hostOwned0, the address of a KernelPaletteStore
 * it owns (or null). kernelAttachPalette copies the colours there, so the
 * palette handle stays the caller's to release. The filter never looks at it.
 */
#ifndef XWD_KERNEL_H
#define XWD_KERNEL_H

#include "xwd_filter.h"

#if defined(XWD_BUILDING_KERNEL)
#define KERNEL_API XWD_EXPORT_ATTR
#else
#define KERNEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KernelPalette* PaletteHandle; /* null = none */

/* Open flags and modes, in the platform runtime's open() terms. */
#define KERNEL_OPEN_READ_FLAGS 0x0000  /* read-only */
#define KERNEL_OPEN_READ_MODE 0x0100   /* read permission */
#define KERNEL_OPEN_SAVE_FLAGS 0x0102  /* read-write, create when missing */
#define KERNEL_OPEN_SAVE_MODE 0x0080   /* write permission */

/* What kernelAttachPalette leaves in the host's store. */
typedef struct KernelPaletteStore {
    int32_t attached;  /* 1 once a palette (or none) was attached */
    int32_t count;     /* the palette count the caller passed */
    int32_t size;      /* colours copied from the palette itself */
    ColorQuad colors[256]; /* colours beyond size are black */
} KernelPaletteStore;

KERNEL_API KernelFile XWD_CALL kernelOpen(const uint16_t* fileName, int32_t flags, int32_t mode);
KERNEL_API void XWD_CALL kernelClose(KernelFile file);
KERNEL_API int32_t XWD_CALL kernelSeek(KernelFile file, uint32_t offset, int32_t origin);
KERNEL_API int32_t XWD_CALL kernelRead(KernelFile file, void* buffer, uint32_t count);
KERNEL_API int32_t XWD_CALL kernelWrite(KernelFile file, const void* buffer, uint32_t count);

KERNEL_API void* XWD_CALL kernelAlloc(uint32_t count, uint32_t size, int32_t line, const char* tag);
KERNEL_API void XWD_CALL kernelFree(void* block, int32_t line, const char* tag);
KERNEL_API void XWD_CALL kernelCopy(void* destination, const void* source, uint32_t count);
KERNEL_API void XWD_CALL kernelFill(void* destination, int32_t value, uint32_t count);

KERNEL_API PaletteHandle XWD_CALL kernelGrayPalette(int32_t bitsPerPixel);
KERNEL_API PaletteHandle XWD_CALL kernelFixedPalette(int32_t bitsPerPixel);
KERNEL_API PaletteHandle XWD_CALL kernelPaletteFromQuads(const ColorQuad* quads, int32_t count);
KERNEL_API void XWD_CALL kernelFreePalette(PaletteHandle palette, int32_t line, const char* tag);
KERNEL_API void XWD_CALL kernelAttachPalette(HostBitmap* bitmap, PaletteHandle palette, int32_t count);

/* Reading a palette's colours, for hosts: entry count, and a pointer to them. */
KERNEL_API int32_t XWD_CALL kernelPaletteSize(PaletteHandle palette);
KERNEL_API const ColorQuad* XWD_CALL kernelPaletteColors(PaletteHandle palette);

/* Where a host keeps its palette store inside its bitmap. */
KERNEL_API void XWD_CALL kernelSetPaletteStore(HostBitmap* bitmap, KernelPaletteStore* store);

#ifdef __cplusplus
}
#endif

#endif /* XWD_KERNEL_H */
