"""Loads through Pillow and read(): the pixels xwdconv gives, the modes, file objects, threads."""

from __future__ import annotations

import gzip
import io
import os
import threading
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import xwdfilter
from conftest import ROOT, pattern, write_ppm, xwd_files, xwdconv, xwdconv_rgb, read_ppm

SAMPLES = ROOT / "samples"


@pytest.mark.parametrize("path", xwd_files(), ids=lambda p: p.name)
def test_every_file_decodes_as_xwdconv_decodes_it(path: Path, tmp_path: Path) -> None:
    out = tmp_path / "want.ppm"
    if xwdconv("convert", "--to", "ppm", str(path), "-o", str(out), check=False) != 0:
        # What xwdconv refuses is refused here too, in words.
        with pytest.raises(OSError, match=r"status -?\d+"):
            Image.open(path).load()
        with pytest.raises(OSError, match=r"status -?\d+"):
            xwdfilter.read(path)
        return
    want = read_ppm(out)
    with Image.open(path) as im:
        assert im.format == "XWD" and im.size == (want.shape[1], want.shape[0])
        assert im.mode in ("1", "L", "P", "RGB")
        assert im.info["variant"] in ("X11", "X10") and im.info["depth"] >= 1
        got = np.asarray(im.convert("RGB"))
    np.testing.assert_array_equal(got, want)
    np.testing.assert_array_equal(xwdfilter.read(path), want)


# Each kind of picture in the mode that holds it, and numpy.asarray's view of that mode.
@pytest.mark.parametrize("name, mode, shape", [
    ("netpbm-pbm.xwd", "L", (37, 61)),          # 1 bit, white 0: greys, not Pillow's "1"
    ("netpbm-pgm.xwd", "L", (37, 61)),
    ("xvfb-8.xwd", "P", (37, 61)),
    ("xvfb-8-xy.xwd", "P", (37, 61)),
    ("xvfb-24.xwd", "RGB", (37, 61, 3)),
    ("im-truecolor.xwd", "RGB", (37, 61, 3)),
])
def test_modes_are_what_the_file_holds(name: str, mode: str, shape: tuple) -> None:
    with Image.open(SAMPLES / name) as im:
        assert im.mode == mode
        assert im.im is None, "Image.open decoded the pixels"
        assert im.get_format_mimetype() == "image/x-xwindowdump"
        assert Image.registered_extensions()[".xwd"] == "XWD"
        info = dict(im.info)
        array = np.asarray(im)
    assert array.shape == shape and array.dtype == np.uint8
    assert info["format"] in ("ZPixmap", "XYPixmap")
    assert info["visual"] in ("StaticGray", "PseudoColor", "TrueColor", "DirectColor")


def test_black_and_white_and_small_palettes(tmp_path: Path) -> None:
    # xwdconv's 1-bit save of black and white is Pillow's "1"; its 4-bit save of a few
    # colours is "P" with those colours.
    bw = np.zeros((9, 13, 3), np.uint8)
    bw[::2, 1::3] = 255
    four = pattern(13, 9) // 64 * 64
    for rgb, depth, mode in ((bw, "1", "1"), (four, "4", "P"), (bw, "4", "L")):
        write_ppm(tmp_path / "in.ppm", rgb)
        xwdconv("convert", "--depth", depth, str(tmp_path / "in.ppm"), str(tmp_path / "out.xwd"))
        with Image.open(tmp_path / "out.xwd") as im:
            assert (im.mode, im.info["depth"]) == (mode, int(depth))
            np.testing.assert_array_equal(np.asarray(im.convert("RGB")), rgb)
            if mode == "P":
                assert len(im.getpalette()) == 3 * 16


def test_bytesio_pipes_and_open_files_load_the_same(tmp_path: Path) -> None:
    path = SAMPLES / "xvfb-8-xy.xwd"
    want = xwdconv_rgb(path, tmp_path)
    data = path.read_bytes()
    read_end, write_end = os.pipe()
    writer = threading.Thread(target=lambda: (os.write(write_end, data), os.close(write_end)))
    writer.start()
    with open(read_end, "rb") as pipe:
        from_pipe = Image.open(pipe)
        from_pipe.load()
    writer.join()
    with open(path, "rb") as f:
        from_file = Image.open(f)
        from_file.load()
    # A stream over a regular file that is not that file's bytes (its fileno() is the
    # compressed file's): the picture is what the stream reads.
    packed = tmp_path / "packed.xwd.gz"
    packed.write_bytes(gzip.compress(data))
    with gzip.open(packed) as g:
        from_gzip = Image.open(g)
        from_gzip.load()
    for im in (Image.open(io.BytesIO(data)), from_pipe, from_file, from_gzip):
        np.testing.assert_array_equal(np.asarray(im.convert("RGB")), want)


def test_read_takes_a_named_pipe(tmp_path: Path) -> None:
    path = SAMPLES / "xvfb-8-xy.xwd"
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    writer = threading.Thread(target=lambda: fifo.write_bytes(path.read_bytes()))
    writer.start()
    try:
        got = xwdfilter.read(fifo)
    finally:
        writer.join()
    np.testing.assert_array_equal(got, xwdfilter.read(path))


def test_eight_threads_at_once(tmp_path: Path) -> None:
    files = [SAMPLES / n for n in ("xvfb-24.xwd", "xvfb-8-xy.xwd", "im-palette.xwd", "netpbm-pgm.xwd")]
    big = pattern(700, 500)
    write_ppm(tmp_path / "big.ppm", big)
    xwdconv("convert", "--depth", "32", str(tmp_path / "big.ppm"), str(tmp_path / "big.xwd"))
    files.append(tmp_path / "big.xwd")
    want = {f: xwdconv_rgb(f, tmp_path) for f in files}
    failures = []
    start = threading.Barrier(8)

    def work(k: int) -> None:
        start.wait()
        for i in range(12):
            f = files[(k + i) % len(files)]
            try:
                if i % 2:
                    got = xwdfilter.read(f)
                else:
                    with Image.open(io.BytesIO(f.read_bytes()) if k % 2 else f) as im:
                        got = np.asarray(im.convert("RGB"))
                if not np.array_equal(got, want[f]):
                    failures.append(f"{f.name} differs on thread {k}")
            except Exception as error:  # noqa: BLE001 - every failure is reported below
                failures.append(f"{f.name} on thread {k}: {error!r}")

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
