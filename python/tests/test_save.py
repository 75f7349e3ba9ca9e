"""Saves through Pillow: the file xwdconv writes of the same picture, at every depth it writes."""

from __future__ import annotations

import io
import os
import threading
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from conftest import pattern, write_ppm, xwdconv, xwdconv_rgb

GREYS = np.repeat(pattern()[:, :, :1], 3, axis=2)
FEW = pattern() // 128 * 255                       # 8 colours
BILEVEL = (pattern()[:, :, :1].repeat(3, axis=2) > 100).astype(np.uint8) * 255

# (picture, x10, depth): every depth xwdconv writes, and None (by the colours).
CASES = [(name, False, d) for name in ("colour", "few") for d in (None, 1, 4, 8, 16, 24, 32)] + \
        [(name, True, d) for name in ("colour", "few") for d in (None, 1, 4, 8)] + \
        [("greys", False, None), ("bilevel", False, None), ("bilevel", True, None)]
PICTURES = {"colour": pattern(), "few": FEW, "greys": GREYS, "bilevel": BILEVEL}


def xwdconv_save(rgb: np.ndarray, depth, x10: bool, tmp: Path) -> bytes:
    write_ppm(tmp / "src.ppm", rgb)
    args = ["convert", str(tmp / "src.ppm"), str(tmp / "want.xwd")]
    if depth:
        args[1:1] = ["--depth", str(depth)]
    if x10:
        args[1:1] = ["--x10"]
    xwdconv(*args)
    return (tmp / "want.xwd").read_bytes()


@pytest.mark.parametrize("name, x10, depth", CASES, ids=lambda v: str(v))
def test_saves_are_the_files_xwdconv_writes(name: str, x10: bool, depth, tmp_path: Path) -> None:
    rgb = PICTURES[name]
    out = io.BytesIO()
    Image.fromarray(rgb).save(out, "XWD", depth=depth, x10=x10)
    assert out.getvalue() == xwdconv_save(rgb, depth, x10, tmp_path)
    (tmp_path / "ours.xwd").write_bytes(out.getvalue())
    back = xwdconv_rgb(tmp_path / "ours.xwd", tmp_path)
    if depth in (None, 24, 32) and not (x10 and name == "colour"):
        np.testing.assert_array_equal(back, rgb)
    with Image.open(tmp_path / "ours.xwd") as im:  # and our own load agrees with xwdconv's
        np.testing.assert_array_equal(np.asarray(im.convert("RGB")), back)


@pytest.mark.parametrize("mode", ["1", "L", "P", "RGBA", "LA", "CMYK"])
def test_every_mode_saves_as_its_colours(mode: str, tmp_path: Path) -> None:
    source = Image.fromarray(pattern()).convert(mode)
    rgb = np.asarray(source.convert("RGB")) if "A" not in mode else None
    if mode in ("RGBA", "LA"):
        alpha = np.asarray(source.getchannel("A"), np.uint32)[:, :, None]
        rgb = (np.asarray(source.convert("RGB"), np.uint32) * alpha + 127) // 255
    source.save(tmp_path / "saved.xwd")  # by its extension
    got = xwdconv_rgb(tmp_path / "saved.xwd", tmp_path)
    assert np.abs(got.astype(int) - rgb.astype(int)).max() <= 1  # over black, Pillow's rounding


def test_saves_into_files_and_pipes(tmp_path: Path) -> None:
    im = Image.fromarray(pattern())
    want = io.BytesIO()
    im.save(want, "XWD")
    with open(tmp_path / "f.xwd", "wb") as f:
        f.write(b"left alone")
        im.save(f, "XWD")
    assert (tmp_path / "f.xwd").read_bytes() == b"left alone" + want.getvalue()
    read_end, write_end = os.pipe()
    got = []
    reader = threading.Thread(target=lambda: got.append(os.fdopen(read_end, "rb").read()))
    reader.start()
    with os.fdopen(write_end, "wb") as pipe:
        im.save(pipe, "XWD")
    reader.join()
    assert got == [want.getvalue()]


@pytest.mark.parametrize("depth, x10", [(2, False), (16, True), (33, False)])
def test_depths_xwdconv_does_not_write_are_refused(depth: int, x10: bool) -> None:
    with pytest.raises(ValueError, match="depth"):
        Image.fromarray(pattern()).save(io.BytesIO(), "XWD", depth=depth, x10=x10)
