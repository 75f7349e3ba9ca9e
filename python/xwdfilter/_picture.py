"""One XWD picture: the probe, what it is (size, mode, colours) and its decoding.

Shared by the Pillow plug-in and :func:`xwdfilter.read`.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Dict, Optional, Union

from ._host import (FLT_ERR_BAD_FORMAT, FLT_ERR_FILE_READ, FLT_SUCCESS, PIXELS_INDEXES, PIXELS_PALETTE,
                    PIXELS_RGB, PIXELS_ROWS, FilterInfo, PaletteStore, XwdError, host)
from ._source import Source, header_facts

if TYPE_CHECKING:
    import numpy

_BLACK_WHITE = b"\x00\x00\x00\xff\xff\xff"


def _grey_levels(table: bytes) -> Optional[bytes]:
    """The grey level of every index when the table is all greys, else None."""
    levels = table[0::3]
    return levels if levels == table[1::3] == table[2::3] else None


class Picture:
    """A probed picture: ``width``, ``height``, ``mode`` ("1", "L", "P" or "RGB": what the file
    holds), ``info`` (variant, depth, format, visual) and, for palette pictures, ``table``: the
    colour of each index as red, green, blue bytes."""

    def __init__(self, source: Source, head: bytes, label: str) -> None:
        self.source = source
        self.label = label
        status, self.probe = host().probe(source.name)
        if status != FLT_SUCCESS:
            raise self.error(status)
        self.width, self.height = int(self.probe.width), int(self.probe.height)
        if self.width <= 0 or self.height <= 0:
            raise XwdError(f"{label}: a picture of no pixels ({self.width} x {self.height})", FLT_ERR_BAD_FORMAT)
        self._check_size()
        self.row_bits = host().row_bits(self.probe)
        self.info: Dict[str, Union[str, int]] = header_facts(head)
        self.info["depth"] = int(self.probe.bitsPerPixel)
        self.table: Optional[bytes] = None
        self.levels: Optional[bytes] = None
        if self.row_bits > 8:
            self.mode = "RGB"
        else:
            self._read_palette()

    def error(self, status: int) -> XwdError:
        return XwdError(f"{self.label}: {host().words(status)}", status)

    def _check_size(self) -> None:
        # Each pixel takes at least one bit of the file, and the image bytes the header gives
        # must be there: a few hostile bytes cannot ask for gigabytes.
        image_bytes = self.probe.imageSize & 0xFFFFFFFF
        if self.source.size >= 0 and (self.width * self.height // 8 > self.source.size
                                      or image_bytes > self.source.size):
            raise self.error(FLT_ERR_FILE_READ)

    def _read_palette(self) -> None:
        # The filter attaches the palette before the first row; the load stops there.
        store = PaletteStore()
        status = host().load(self.source.name, self.probe, PIXELS_PALETTE, None, 0, store)
        if status != FLT_SUCCESS:
            raise self.error(status)
        self.table = host().colour_table(self.probe, store)
        levels = _grey_levels(self.table)
        if self.row_bits == 1 and self.table == _BLACK_WHITE:
            self.mode = "1"
        elif levels is not None:
            self.mode = "L"
            self.levels = levels
        else:
            self.mode = "P"

    def load_into(self, layout: int, address: int, stride: int) -> None:
        """Decodes every row into the buffer at ``address`` (height rows, ``stride`` bytes apart)."""
        status = host().load(self.source.name, self.probe, layout, address, stride)
        if status != FLT_SUCCESS:
            raise self.error(status)

    def pixels(self) -> "tuple[numpy.ndarray, str]":
        """The decoded rows in the form Pillow's raw decoder takes for the mode, and that raw mode.
        The buffer is a NumPy array, which Pillow's decoder reads as it is (no copy into bytes)."""
        import numpy

        if self.mode == "1":
            stride = (self.width + 7) // 8
            rows = numpy.empty(stride * self.height, numpy.uint8)
            self.load_into(PIXELS_ROWS, rows.ctypes.data, stride)
            return rows, "1"
        if self.mode in ("L", "P"):
            indexes = numpy.empty(self.width * self.height, numpy.uint8)
            self.load_into(PIXELS_INDEXES, indexes.ctypes.data, self.width)
            if self.mode == "L" and self.levels is not None and self.levels != bytes(range(len(self.levels))):
                indexes = numpy.frombuffer(self.levels, numpy.uint8)[indexes]
            return indexes, self.mode
        rgb = numpy.empty(3 * self.width * self.height, numpy.uint8)
        self.load_into(PIXELS_RGB, rgb.ctypes.data, 3 * self.width)
        return rgb, "RGB"
