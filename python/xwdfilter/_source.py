"""What the filter reads: it opens files by name, so every picture needs one.

A regular file opened with ``open()``, read from its first byte, is reached as
``/proc/self/fd/N`` of its open descriptor (the same file, whatever its name
is now); any other stream (``io.BytesIO``, a pipe, a file read from a later
offset, ``gzip.open``) is copied into an anonymous memory file (``memfd_create``), reached
the same way, so nothing is written to disk. Where there is no memory file
(not Linux), a temporary file stands in.
"""

from __future__ import annotations

import io
import os
import stat
import struct
import tempfile
import weakref
from typing import IO, Dict, Optional, Union

from ._host import host, native_name

X11_HEADER_BYTES = 100
_VISUALS = ("StaticGray", "GrayScale", "StaticColor", "PseudoColor", "TrueColor", "DirectColor")
_X11_FORMATS = ("XYBitmap", "XYPixmap", "ZPixmap")
_X10_FORMATS = ("XYFormat", "ZFormat")


def has_signature(head: bytes) -> bool:
    """Whether the first bytes start a header the filter reads: X11 or X10, big-endian."""
    return host().filter_reads(head)


def header_facts(head: bytes) -> Dict[str, Union[str, int]]:
    """The variant, the image format and (X11) the visual class, from the stored header, for
    ``Image.info``. Fields the bytes do not reach are left out."""
    version = struct.unpack(">I", head[4:8])[0]
    facts: Dict[str, Union[str, int]] = {"variant": "X11" if version == 7 else "X10"}
    if version == 7 and len(head) >= 56:
        pixmap_format = struct.unpack(">I", head[8:12])[0]
        visual = struct.unpack(">I", head[52:56])[0]
        if pixmap_format < len(_X11_FORMATS):
            facts["format"] = _X11_FORMATS[pixmap_format]
        if visual < len(_VISUALS):
            facts["visual"] = _VISUALS[visual]
    elif version == 6 and len(head) >= 20:
        pixmap_format = struct.unpack(">I", head[16:20])[0]
        if pixmap_format < len(_X10_FORMATS):
            facts["format"] = _X10_FORMATS[pixmap_format]
    return facts


def _is_plain_file(fp: IO[bytes]) -> bool:
    """Whether the stream's bytes are those of its descriptor: a file ``open()`` made. A
    stream that transforms what it reads (``gzip.open``, ``bz2.open``) has the descriptor
    of the file below it, whose bytes are not the picture."""
    if isinstance(fp, (io.BufferedReader, io.BufferedRandom)):
        return isinstance(fp.raw, io.FileIO)
    return isinstance(fp, io.FileIO)


def _regular_file_descriptor(fp: IO[bytes], start: int) -> Optional[int]:
    if start != 0 or not os.path.isdir("/proc/self/fd") or not _is_plain_file(fp):
        return None
    try:
        fd = fp.fileno()
        return fd if stat.S_ISREG(os.fstat(fd).st_mode) else None
    except (AttributeError, OSError, io.UnsupportedOperation):
        return None


class Source:
    """A picture the filter can open by ``name``; ``size`` is the bytes it holds."""

    def __init__(self, name: bytes, size: int, owned_fd: Optional[int] = None,
                 owned_path: Optional[str] = None) -> None:
        self.name = name
        self.size = size
        self._finalizer = weakref.finalize(self, Source._release, owned_fd, owned_path)

    @staticmethod
    def _release(fd: Optional[int], path: Optional[str]) -> None:
        if fd is not None:
            os.close(fd)
        if path is not None:
            try:
                os.unlink(path)
            except OSError:
                pass

    def close(self) -> None:
        """Frees a memory file (or temporary file) now rather than when the source is collected."""
        self._finalizer()

    @classmethod
    def from_path(cls, path: "os.PathLike[str] | str | bytes") -> "Source":
        """The file at ``path``; a pipe's bytes (``/dev/stdin``, a named pipe) can be read
        only once, so they go into a memory file first."""
        name = native_name(path)
        try:
            info = os.stat(name)
        except OSError:
            return cls(name, -1)  # the probe says why it does not open
        if stat.S_ISFIFO(info.st_mode) or stat.S_ISSOCK(info.st_mode):
            with open(name, "rb") as pipe:
                return cls.from_bytes(pipe.read())
        return cls(name, info.st_size)

    @classmethod
    def from_stream(cls, fp: IO[bytes]) -> "Source":
        """The stream from where it stands: the file itself, or its bytes in a memory file."""
        start = fp.tell() if fp.seekable() else -1
        fd = _regular_file_descriptor(fp, start)
        if fd is not None:
            return cls(f"/proc/self/fd/{fd}".encode(), os.fstat(fd).st_size)
        return cls.from_bytes(_rest_of(fp))

    @classmethod
    def from_bytes(cls, data: Union[bytes, bytearray, memoryview]) -> "Source":
        if hasattr(os, "memfd_create"):
            fd = os.memfd_create("xwd", os.MFD_CLOEXEC)
            try:
                _write_all(fd, data)
            except OSError:
                os.close(fd)
                raise
            return cls(f"/proc/self/fd/{fd}".encode(), len(data), owned_fd=fd)
        handle, path = tempfile.mkstemp(suffix=".xwd")
        try:
            _write_all(handle, data)
        finally:
            os.close(handle)
        return cls(native_name(path), len(data), owned_path=path)


def _rest_of(fp: IO[bytes]) -> memoryview:
    if isinstance(fp, io.BytesIO):
        view = fp.getbuffer()[fp.tell():]
        return view
    return memoryview(fp.read())


def _write_all(fd: int, data: Union[bytes, bytearray, memoryview]) -> None:
    view = memoryview(data).cast("B")
    while view:
        written = os.write(fd, view)
        view = view[written:]
