"""One XWD picture: the probe, what it is (size, mode, colours) and its decoding.

Shared by the Pillow plug-in and :func:`xwdfilter.read`.
"""

from __future__ import annotations

import ctypes
from typing import TYPE_CHECKING, Dict, Optional, Union

from ._host import FLT_SUCCESS, PIXELS_INDEXES, PIXELS_PALETTE, PIXELS_RGB, PIXELS_ROWS, XwdError, host
from ._source import Source, header_facts

if TYPE_CHECKING:
    import numpy

_BLACK_WHITE = b"\x00\x00\x00\xff\xff\xff"


def _grey_levels(table: bytes) -> Optional[bytes]:
    """The grey level of every index when the table is all greys, else None."""
    levels = table[0::3]
    return levels if levels == table[1::3] == table[2::3] else None


class Picture:
    """A planned picture: ``width``, ``height``, ``mode`` ("1", "L", "P" or "RGB": what the file
    holds), ``info`` (variant, format, visual, depth) and, for palette pictures, ``table``: the
    colour of each index as red, green, blue bytes."""

    def __init__(self, source: Source, head: bytes, label: str) -> None:
        self.source = source
        self.label = label
        status, self.plan = host().plan(source.name, source.size)
        if status != FLT_SUCCESS:
            raise self.error(status)
        self.width, self.height = int(self.plan.info.width), int(self.plan.info.height)
        self.row_bits = int(self.plan.rowBits)
        self.info: Dict[str, Union[str, int]] = header_facts(head)
        self.info["depth"] = int(self.plan.info.bitsPerPixel)
        self.table: Optional[bytes] = None
        self.levels: Optional[bytes] = None
        self._begin()

    def error(self, status: int) -> XwdError:
        return XwdError(f"{self.label}: {host().words(status)}", status)

    def _begin(self) -> None:
        # The load as far as its first row: the refusals of a file that cannot hold its picture
        # come before anything is allocated, and a palette picture's colours are attached.
        colours = ctypes.create_string_buffer(768)
        status = host().load(self.source.name, self.plan, PIXELS_PALETTE, None, 0, colours)
        if status != FLT_SUCCESS:
            raise self.error(status)
        if self.row_bits > 8:
            self.mode = "RGB"
            return
        self.table = colours.raw[:3 << self.row_bits]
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
        status = host().load(self.source.name, self.plan, layout, address, stride)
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
