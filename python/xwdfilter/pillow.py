"""The Pillow plug-in: importing this module registers the "XWD" format.

>>> import xwdfilter.pillow
>>> from PIL import Image
>>> im = Image.open("shot.xwd")          # reads the header (and the colormap) only
>>> im.size, im.mode, im.info["visual"]
>>> im.load()                            # the filter decodes here
>>> im.save("copy.xwd", depth=8, x10=False)

Importing raises ImportError when the host library does not load.
Modes are what the file holds: "1" (black and white), "L" (greys), "P" (a
palette) or "RGB". Not-XWD bytes are left to the other plug-ins (Pillow
then raises UnidentifiedImageError); a damaged XWD file raises OSError with
the filter's words ("file ends early (status -7)").
"""

from __future__ import annotations

import os
from typing import IO, Any, Tuple

from PIL import Image, ImageFile, ImagePalette

from ._host import FLT_FORMAT_X10, FLT_FORMAT_X11, FLT_SUCCESS, XwdError, host
from ._picture import Picture
from ._source import X11_HEADER_BYTES, Source, has_signature

FORMAT = "XWD"
MIME = "image/x-xwindowdump"


def _accept(prefix: bytes) -> bool:
    return has_signature(prefix)


class XwdImageFile(ImageFile.ImageFile):
    """An XWD file opened through the filter; the pixels are decoded at ``load()``."""

    format = FORMAT
    format_description = "X Window System window dump"

    def _open(self) -> None:
        head = self.fp.read(X11_HEADER_BYTES)
        if not has_signature(head):
            raise SyntaxError("not an XWD file")
        self.fp.seek(-len(head), os.SEEK_CUR)
        label = self.filename if isinstance(self.filename, str) and self.filename else "XWD data"
        self._xwd = Picture(Source.from_stream(self.fp), head, label)
        picture = self._xwd
        self._size = (picture.width, picture.height)
        _set_mode(self, picture.mode)
        self.info.update(picture.info)
        if picture.mode == "P" and picture.table is not None:
            self.palette = ImagePalette.raw("RGB", picture.table)
        self.tile = [("xwd", (0, 0) + self._size, 0, (picture,))]

    def load_end(self) -> None:
        # The memory file of a stream is not needed once the pixels are in.
        if getattr(self, "_xwd", None) is not None:
            self._xwd.source.close()


def _set_mode(im: Image.Image, mode: str) -> None:
    # Pillow 10 keeps the mode behind a property; 9 has a plain attribute.
    if isinstance(getattr(type(im), "mode", None), property):
        im._mode = mode  # type: ignore[attr-defined]
    else:
        im.mode = mode  # type: ignore[misc]


class XwdDecoder(ImageFile.PyDecoder):
    """Runs the filter's load once for the whole picture (one foreign call, without the
    interpreter lock) and hands the rows to Pillow's raw decoder."""

    _pulls_fd = True

    def init(self, args: Tuple[Any, ...]) -> None:
        self.picture: Picture = args[0]

    def decode(self, buffer: bytes) -> Tuple[int, int]:
        data, rawmode = self.picture.pixels()
        self.set_as_raw(data, rawmode)
        return -1, 0


# ---- Save -------------------------------------------------------------------

_DEPTHS_X11 = (1, 4, 8, 16, 24, 32)
_DEPTHS_X10 = (1, 4, 8)


def _rgb_of(im: Image.Image) -> Image.Image:
    """The picture as RGB: XWD files hold no alpha, so a colour is kept as it shows over black."""
    if im.mode == "RGB":
        return im
    has_alpha = im.mode in ("RGBA", "LA", "PA", "La", "RGBa") or (im.mode == "P" and "transparency" in im.info)
    if not has_alpha:
        return im.convert("RGB")
    rgba = im.convert("RGBA")
    black = Image.new("RGBA", rgba.size, (0, 0, 0, 255))
    return Image.alpha_composite(black, rgba).convert("RGB")


def _save(im: Image.Image, fp: IO[bytes], filename: "str | bytes") -> None:
    options = im.encoderinfo
    x10 = bool(options.get("x10", False))
    depth = options.get("depth")
    depth = 0 if depth is None else int(depth)
    allowed = _DEPTHS_X10 if x10 else _DEPTHS_X11
    if depth and depth not in allowed:
        raise ValueError(f"XWD {'X10' if x10 else 'X11'} saves take depth {', '.join(map(str, allowed))}, "
                         f"not {depth}")
    if im.width <= 0 or im.height <= 0:
        raise ValueError("cannot save a picture of no pixels as XWD")
    rgb = _rgb_of(im).tobytes()
    written = save_rgb(rgb, im.width, im.height, depth, x10)
    fp.write(written)


def save_rgb(rgb: bytes, width: int, height: int, depth: int = 0, x10: bool = False) -> bytes:
    """An XWD file of ``width`` x ``height`` red, green, blue bytes, as xwdconv saves one:
    ``depth`` 0 chooses by the colours; ``x10`` writes version 6."""
    target = Source.from_bytes(b"")
    try:
        status = host().save_rgb(target.name, width, height, rgb, depth, FLT_FORMAT_X10 if x10 else FLT_FORMAT_X11)
        if status != FLT_SUCCESS:
            raise XwdError(f"XWD save: {host().words(status)}", status)
        with open(target.name, "rb") as saved:
            return saved.read()
    finally:
        target.close()


def register() -> None:
    """Registers the format with Pillow (done on import). The host library loads first, so
    that a missing one is an ImportError here rather than in every later Image.open."""
    host()
    Image.register_open(FORMAT, XwdImageFile, _accept)
    Image.register_save(FORMAT, _save)
    Image.register_extension(FORMAT, ".xwd")
    Image.register_mime(FORMAT, MIME)
    Image.register_decoder("xwd", XwdDecoder)


register()
