"""Bytes that are not XWD, damaged and hostile files: Pillow's exceptions, the filter's words."""

from __future__ import annotations

import io
import struct
from pathlib import Path

import numpy as np
import pytest
from PIL import Image, UnidentifiedImageError

import xwdfilter
from xwdfilter import _host
from conftest import ROOT, fuzz_inputs

SAMPLE = (ROOT / "samples" / "xvfb-24.xwd").read_bytes()


@pytest.mark.parametrize("data", [b"not an XWD file\n" * 64, b"\x89PNG\r\n\x1a\n" + bytes(100), b""],
                         ids=["text", "png-signature", "empty"])
def test_other_bytes_are_left_to_other_plugins(data: bytes, tmp_path: Path) -> None:
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(data))
    (tmp_path / "x.xwd").write_bytes(data)
    with pytest.raises(xwdfilter.XwdError, match="not an XWD file"):
        xwdfilter.read(tmp_path / "x.xwd")


@pytest.mark.parametrize("sample", sorted((ROOT / "samples").glob("*.xwd")), ids=lambda p: p.name)
def test_cut_files_raise_with_the_filters_words(sample: Path, tmp_path: Path) -> None:
    data = sample.read_bytes()
    for keep in (8, 60, 100, len(data) // 2, len(data) - 1):
        cut = data[:keep]
        with pytest.raises(OSError) as caught:
            Image.open(io.BytesIO(cut)).load()
        assert not isinstance(caught.value, UnidentifiedImageError), keep
        assert "(status -" in str(caught.value), (keep, str(caught.value))
        (tmp_path / "cut.xwd").write_bytes(cut)
        with pytest.raises(xwdfilter.XwdError, match=r"cut\.xwd: .*\(status -"):
            xwdfilter.read(tmp_path / "cut.xwd")


def test_a_header_claiming_a_huge_picture_is_refused_before_any_allocation() -> None:
    # 2^30 x 2^30 pixels in a 1 KiB file: refused at open, with no gigabytes asked for.
    head = bytearray(SAMPLE[:1024])
    head[16:24] = struct.pack(">II", 1 << 30, 1 << 30)
    head[48:52] = struct.pack(">I", 4 << 28)
    with pytest.raises(OSError, match=r"status -"):
        Image.open(io.BytesIO(bytes(head)))


@pytest.mark.parametrize("name, data", fuzz_inputs(), ids=[n for n, _ in fuzz_inputs()])
def test_fuzz_inputs_give_a_picture_or_an_oserror(name: str, data: bytes, tmp_path: Path) -> None:
    try:
        with Image.open(io.BytesIO(data)) as im:
            im.load()
            assert im.size[0] > 0 and im.size[1] > 0
    except UnidentifiedImageError:
        pass
    except OSError as error:
        assert str(error), name
    (tmp_path / "f.xwd").write_bytes(data)
    try:
        xwdfilter.read(tmp_path / "f.xwd")
    except xwdfilter.XwdError as error:
        assert str(error), name


@pytest.mark.parametrize("sample, layout, stride, status", [
    ("xvfb-24.xwd", _host.PIXELS_RGB, 3 * 61 - 1, -13),     # a stride shorter than a row
    ("xvfb-24.xwd", _host.PIXELS_INDEXES, 61, -9),          # indexes of a colour picture
    ("xvfb-8.xwd", _host.PIXELS_ROWS, 60, -13),
    ("xvfb-8.xwd", 7, 1000, -9),                            # no such layout
])
def test_the_one_call_load_refuses_buffers_that_cannot_hold_the_rows(sample, layout, stride, status) -> None:
    # The host library's xwdHostLoadPixels checks what it is given before the filter writes.
    name = str(ROOT / "samples" / sample).encode()
    planned, plan = _host.host().plan(name, -1)
    buffer = np.zeros(stride * plan.info.height + 64, np.uint8)
    assert planned == _host.FLT_SUCCESS
    assert _host.host().load(name, plan, layout, buffer.ctypes.data, stride) == status
    assert not buffer.any()
