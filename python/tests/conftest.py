"""What the tests share: the repository's files, xwdconv as the reference and PPM pictures.

The suite (scripts/suites/37-python.sh) sets XWD_HOST_LIBRARY (the host library to test),
XWD_XWDCONV (the xwdconv of the same build) and, when it made one, XWD_CORPUS_DIR.
"""

from __future__ import annotations

import os
import subprocess
from pathlib import Path
from typing import List, Tuple

import numpy as np
import pytest

import xwdfilter.pillow  # noqa: F401  (registers the format)

ROOT = Path(__file__).resolve().parents[2]


def xwdconv_path() -> str:
    path = os.environ.get("XWD_XWDCONV") or str(ROOT / "build" / "bin" / "xwdconv")
    if not os.path.exists(path):
        pytest.skip("no xwdconv: set XWD_XWDCONV")
    return path


def xwdconv(*args: str, check: bool = True) -> int:
    return subprocess.run([xwdconv_path(), *args], check=check, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode


def read_ppm(path: "str | Path") -> np.ndarray:
    """A binary PPM as a (height, width, 3) array of 8-bit channels.

    xwdconv writes a file whose channels are wider than 8 bits with maxval
    65535; the package delivers such files at 8 bits a channel, which is the
    top byte of each (bit-repeated) 16-bit sample.
    """
    data = Path(path).read_bytes()
    fields: List[bytes] = []
    at = 2
    while len(fields) < 3:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert data[:2] == b"P6" and fields[2] in (b"255", b"65535"), path
    width, height = int(fields[0]), int(fields[1])
    if fields[2] == b"65535":
        wide = np.frombuffer(data, ">u2", 3 * width * height, at + 1).reshape(height, width, 3)
        return (wide >> 8).astype(np.uint8)
    return np.frombuffer(data, np.uint8, 3 * width * height, at + 1).reshape(height, width, 3)


def write_ppm(path: "str | Path", rgb: np.ndarray) -> None:
    height, width = rgb.shape[:2]
    Path(path).write_bytes(b"P6 %d %d 255\n" % (width, height) + np.ascontiguousarray(rgb, np.uint8).tobytes())


def xwdconv_rgb(xwd: "str | Path", tmp: Path) -> np.ndarray:
    """xwdconv's decoding of an XWD file."""
    out = tmp / (Path(xwd).name + ".ppm")
    xwdconv("convert", "--to", "ppm", str(xwd), "-o", str(out))
    return read_ppm(out)


def xwd_files() -> List[Path]:
    """Every sample and, with XWD_CORPUS_DIR, every corpus file."""
    files = sorted((ROOT / "samples").glob("*.xwd"))
    corpus = os.environ.get("XWD_CORPUS_DIR")
    if corpus:
        files += sorted(Path(corpus).glob("*.xwd"))
    return files


def pattern(width: int = 37, height: int = 23) -> np.ndarray:
    """A picture with every channel changing across it, odd-sized so rows pad."""
    y, x = np.mgrid[0:height, 0:width]
    return np.stack([x * 7, y * 11, x * y], axis=-1).astype(np.uint8)


def fuzz_inputs() -> List[Tuple[str, bytes]]:
    """The fuzzers' load seeds and the inputs that once broke a load."""
    folders = [ROOT / "fuzz" / "seeds" / "load", ROOT / "tests" / "regressions" / "load"]
    return [(p.name, p.read_bytes()) for folder in folders for p in sorted(folder.iterdir()) if p.is_file()]
