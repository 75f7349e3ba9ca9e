"""XWD files (X Window System window dumps, X11 and X10) through the xwdfilter host library.

``import xwdfilter.pillow`` registers the "XWD" format with Pillow;
:func:`read` decodes a file straight into a NumPy array.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Union

from ._host import PIXELS_RGB, XwdError
from ._picture import Picture
from ._source import X11_HEADER_BYTES, Source, has_signature

if TYPE_CHECKING:
    import numpy

__all__ = ["read", "XwdError"]
__version__ = "1.0.0"

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def read(path: PathLike) -> "numpy.ndarray":
    """The picture at ``path`` as a ``(height, width, 3)`` array of red, green, blue bytes,
    decoded by the filter straight into the array (one call, without the interpreter lock).

    Raises :class:`XwdError` (an ``OSError``) with the filter's words for a file that is not
    XWD, is damaged or does not open.
    """
    import numpy

    source = Source.from_path(path)
    label = os.fsdecode(path)
    try:
        with open(source.name, "rb") as f:
            head = f.read(X11_HEADER_BYTES)
    except OSError as error:
        raise XwdError(f"{label}: {error.strerror}", 0) from error
    if not has_signature(head):
        raise XwdError(f"{label}: not an XWD file", -9)
    picture = Picture(source, head, label)
    pixels = numpy.empty((picture.height, picture.width, 3), dtype=numpy.uint8)
    picture.load_into(PIXELS_RGB, pixels.ctypes.data, 3 * picture.width)
    return pixels
