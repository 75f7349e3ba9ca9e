"""The host library (libxwdhost) through ctypes.

Every load and save is one foreign call (``xwdHostLoadPixels``,
``xwdHostSaveRgb``): ctypes releases the interpreter lock for the length of
a call, so threads decode in parallel, and no call comes back into Python
while the filter works.

The library is found, in this order, at ``$XWD_HOST_LIBRARY`` (a path), by
the system's loader (``libxwdhost.so.1`` in a library folder it searches),
in the ``libdir`` the installed ``xwdfilter.pc`` names, and in the library
folders of ``/usr/local`` and ``~/.local`` (``lib/<multiarch>``, then ``lib``). The filter is the one beside the
host library (or ``$XWD_FILTER_LIBRARY``).
"""

from __future__ import annotations

import ctypes
import os
import shutil
import subprocess
import sys
import sysconfig
import threading
from typing import List, Optional, Tuple

FLT_SUCCESS = 1
FLT_ERR_FILE_READ = -7
FLT_ERR_BAD_FORMAT = -9
FLT_FORMAT_X11 = 133
FLT_FORMAT_X10 = 132

PIXELS_ROWS = 0
PIXELS_INDEXES = 1
PIXELS_RGB = 2
PIXELS_PALETTE = 3

_SONAME = "libxwdhost.so.1"


class FilterInfo(ctypes.Structure):
    """What the filter's probe says of a file (``xwd_filter.h``)."""

    _fields_ = [
        ("hostOwned0", ctypes.c_uint8 * 4),
        ("format", ctypes.c_int32),
        ("hostOwned1", ctypes.c_uint8 * 1024),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("bitsPerPixel", ctypes.c_int32),
        ("hostOwned2", ctypes.c_uint8 * 4),
        ("imageSize", ctypes.c_int32),
        ("compression", ctypes.c_uint16 * 20),
        ("fixedOne1", ctypes.c_int32),
        ("fixedOne2", ctypes.c_int32),
    ]


class LoadPlan(ctypes.Structure):
    """What a load is sized by (``XwdHostLoadPlan``): the probe, the delivered rows, the file's size."""

    _fields_ = [("info", FilterInfo), ("rowBits", ctypes.c_int32), ("rowBytes", ctypes.c_int32),
                ("fileBytes", ctypes.c_int64), ("xyBitmap", ctypes.c_int32)]


class _Filter(ctypes.Structure):
    _fields_ = [("handle", ctypes.c_void_p), ("info", ctypes.c_void_p), ("load", ctypes.c_void_p),
                ("save", ctypes.c_void_p)]


class XwdError(OSError):
    """A load or save the filter refused: ``status`` is its code, the message its words."""

    def __init__(self, message: str, status: int = 0) -> None:
        super().__init__(message)
        self.status = status


def _candidates() -> List[str]:
    named = os.environ.get("XWD_HOST_LIBRARY")
    if named:
        return [named]
    found = [_SONAME]
    if shutil.which("pkg-config"):
        try:
            libdir = subprocess.run(["pkg-config", "--variable=libdir", "xwdfilter"], capture_output=True,
                                    text=True, timeout=10).stdout.strip()
        except (OSError, subprocess.SubprocessError):
            libdir = ""
        if libdir:
            found.append(os.path.join(libdir, _SONAME))
    multiarch = sysconfig.get_config_var("MULTIARCH")  # x86_64-linux-gnu on Debian
    for prefix in ("/usr/local", os.path.expanduser("~/.local")):
        if multiarch:
            found.append(os.path.join(prefix, "lib", multiarch, _SONAME))
        found.append(os.path.join(prefix, "lib", _SONAME))
    return found


class Host:
    """The loaded host library and filter, shared by every load and save."""

    def __init__(self) -> None:
        tried = []
        self.lib: Optional[ctypes.CDLL] = None
        for candidate in _candidates():
            try:
                self.lib = ctypes.CDLL(candidate)
                self.path = candidate
                break
            except OSError as error:
                tried.append(f"{candidate} ({error})")
        if self.lib is None:
            raise ImportError("the XWD host library (libxwdhost) does not load; tried: " + "; ".join(tried)
                              + ". Set XWD_HOST_LIBRARY to its path.")
        self._declare(self.lib)
        self.filter = _Filter()
        error = ctypes.create_string_buffer(512)
        if not self.lib.xwdHostLoadFilter(None, ctypes.byref(self.filter), error, len(error)):
            raise ImportError("the XWD filter does not load: " + error.value.decode("utf-8", "replace"))

    @staticmethod
    def _declare(lib: ctypes.CDLL) -> None:
        i32, p = ctypes.c_int32, ctypes.POINTER
        lib.xwdHostLoadFilter.argtypes = [ctypes.c_char_p, p(_Filter), ctypes.c_char_p, ctypes.c_size_t]
        lib.xwdHostLoadFilter.restype = i32
        lib.xwdHostStatusText.argtypes = [i32]
        lib.xwdHostStatusText.restype = ctypes.c_char_p
        lib.xwdHostRowBytes.argtypes = [i32, i32]
        lib.xwdHostRowBytes.restype = i32
        lib.xwdHostSignature.argtypes = [ctypes.c_char_p, ctypes.c_size_t, p(i32), p(ctypes.c_uint32)]
        lib.xwdHostSignature.restype = i32
        lib.xwdHostPlanLoad.argtypes = [p(_Filter), ctypes.c_char_p, ctypes.c_int64, p(LoadPlan)]
        lib.xwdHostPlanLoad.restype = i32
        lib.xwdHostLoadPixels.argtypes = [p(_Filter), ctypes.c_char_p, p(LoadPlan), i32, ctypes.c_void_p,
                                          ctypes.c_int64, ctypes.c_void_p]
        lib.xwdHostLoadPixels.restype = i32
        lib.xwdHostSaveRgb.argtypes = [p(_Filter), ctypes.c_char_p, i32, i32, ctypes.c_void_p, ctypes.c_int64,
                                       i32, i32]
        lib.xwdHostSaveRgb.restype = i32

    def words(self, status: int) -> str:
        """The host library's words for a status, with the code: "file ends early (status -7)"."""
        text = self.lib.xwdHostStatusText(status).decode("utf-8", "replace")
        return f"{text} (status {status})"

    def filter_reads(self, head: bytes) -> bool:
        """Whether the first bytes start a header the filter reads (X11 or X10, big-endian)."""
        big_endian = ctypes.c_int32(0)
        variant = self.lib.xwdHostSignature(head, len(head), ctypes.byref(big_endian), None)
        return variant != 0 and big_endian.value == 1

    def plan(self, name: bytes, file_bytes: int) -> Tuple[int, LoadPlan]:
        """The probe and what the load is sized by; ``file_bytes`` -1 when unknown."""
        plan = LoadPlan()
        return self.lib.xwdHostPlanLoad(ctypes.byref(self.filter), name, file_bytes, ctypes.byref(plan)), plan

    def load(self, name: bytes, plan: LoadPlan, layout: int, pixels: Optional[int], stride: int,
             colours: Optional[ctypes.Array] = None) -> int:
        """Runs one load into the buffer at address ``pixels`` (the interpreter lock is free
        meanwhile); ``colours`` (768 bytes) gets a palette picture's colour of each index."""
        return self.lib.xwdHostLoadPixels(ctypes.byref(self.filter), name, ctypes.byref(plan), layout, pixels,
                                          stride, colours)

    def save_rgb(self, name: bytes, width: int, height: int, rgb: bytes, depth: int, format_code: int) -> int:
        return self.lib.xwdHostSaveRgb(ctypes.byref(self.filter), name, width, height, rgb, 3 * width, depth,
                                       format_code)


_host: Optional[Host] = None
_lock = threading.Lock()


def host() -> Host:
    """The host library, loaded on first use."""
    global _host
    with _lock:
        if _host is None:
            _host = Host()
        return _host


def native_name(path: "os.PathLike[str] | str | bytes") -> bytes:
    """A file name as the bytes the host library takes (on POSIX any bytes, kept as they are)."""
    return os.fsencode(path) if sys.platform != "win32" else os.fspath(path).encode("utf-8", "surrogatepass")
