"""Loads of a 4096 x 4096 picture: Pillow's Image.open().load() and read() against xwdconv's
XWD to PPM, and against ImageMagick's round trip (convert to PNG, then Image.open of the PNG).

    XWD_HOST_LIBRARY=build/bin/libxwdhost.so PYTHONPATH=python \\
        /usr/bin/python3 python/bench/bench_load.py [--xwdconv build/bin/xwdconv] [--runs 9]

Prints the median of the runs of each, in milliseconds, and the ratios. Also: eight threads
reading at once against one after the other (the filter runs without the interpreter lock),
and the cost of one foreign call through ctypes.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Callable

import numpy as np
from PIL import Image

import xwdfilter
import xwdfilter.pillow  # noqa: F401
from xwdfilter import _host
from xwdfilter._picture import Picture
from xwdfilter._source import Source


def best(run: Callable[[], object], runs: int) -> float:
    """The median of the runs, in milliseconds (each run of xwdconv is a new process; each
    load here a new picture in a process that has loaded before, as a script's loop is)."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return sorted(times)[len(times) // 2] * 1000


FIRST_LOAD = """
import sys, time
import xwdfilter, xwdfilter.pillow
from PIL import Image
start = time.perf_counter()
Image.open(sys.argv[1]).load() if sys.argv[2] == "pillow" else xwdfilter.read(sys.argv[1])
print((time.perf_counter() - start) * 1000)
"""


def fresh_process_load(path: Path, runs: int, how: str = "pillow") -> float:
    """The median of the first Image.open().load() (or read()) in new processes (into fresh
    memory; the interpreter's start and the imports not counted)."""
    times = sorted(float(subprocess.run([sys.executable, "-c", FIRST_LOAD, str(path), how], check=True,
                                        capture_output=True, text=True).stdout) for _ in range(runs))
    return times[len(times) // 2]


def threaded_reads(path: Path, threads: int, each: int) -> None:
    def reads() -> None:
        for _ in range(each):
            xwdfilter.read(path)
    workers = [threading.Thread(target=reads) for _ in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()


def picture(width: int, height: int) -> np.ndarray:
    y, x = np.mgrid[0:height, 0:width]
    return np.stack([(x * 7 + y) % 256, (x * y // 5) % 256, (x ^ y) % 256], axis=-1).astype(np.uint8)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--xwdconv", default="build/bin/xwdconv")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--size", type=int, default=4096)
    args = parser.parse_args()
    xwdconv = os.path.abspath(args.xwdconv)
    work = Path(tempfile.mkdtemp())
    try:
        size = args.size
        rgb = picture(size, size)
        (work / "src.ppm").write_bytes(b"P6 %d %d 255\n" % (size, size) + rgb.tobytes())
        print(f"{size} x {size}, median of {args.runs} runs, ms; host library {_host.host().path}")
        for depth in (24, 32, 8):
            xwd = work / f"d{depth}.xwd"
            subprocess.run([xwdconv, "convert", "--depth", str(depth), str(work / "src.ppm"), str(xwd)], check=True)
            out = work / "out.ppm"
            conv = best(lambda: subprocess.run([xwdconv, "convert", "--to", "ppm", str(xwd), "-o", str(out)],
                                               check=True), args.runs)
            first = fresh_process_load(xwd, args.runs)
            pil = best(lambda: Image.open(xwd).load(), args.runs)
            direct = best(lambda: xwdfilter.read(xwd), args.runs)
            direct_first = fresh_process_load(xwd, args.runs, "read")
            line = (f"depth {depth:2}: xwdconv XWD->PPM {conv:7.1f} | Image.open().load() {pil:7.1f} "
                    f"({pil / conv:.2f}x; in a new process {first:5.1f}, {first / conv:.2f}x) "
                    f"| read() {direct:7.1f} ({direct / conv:.2f}x; in a new process {direct_first:5.1f}, "
                    f"{direct_first / conv:.2f}x)")
            if shutil.which("convert"):
                png = work / "im.png"
                magick = best(lambda: subprocess.run(["convert", str(xwd), str(png)], check=True), 3)
                open_png = best(lambda: Image.open(png).load(), args.runs)
                line += (f" | ImageMagick convert {magick:7.1f} + Image.open(PNG) {open_png:6.1f} "
                         f"= {(magick + open_png) / pil:.1f}x Image.open(XWD)")
            print(line, flush=True)

        # Threads, also on a picture of 1024 x 1024, whose loads are not mostly page faults of
        # fresh memory (which the kernel serialises).
        small = work / "small.xwd"
        (work / "small.ppm").write_bytes(b"P6 1024 1024 255\n" + picture(1024, 1024).tobytes())
        subprocess.run([xwdconv, "convert", str(work / "small.ppm"), str(small)], check=True)
        for xwd in (work / "d24.xwd", small):
            each = 4 if xwd == small else 1
            one = best(lambda: threaded_reads(xwd, 1, 8 * each), 5)
            eight = best(lambda: threaded_reads(xwd, 8, each), 5)
            side = Image.open(xwd).size[0]
            print(f"{side} x {side}: {8 * each} reads on 1 thread {one:6.1f} ms, on 8 threads at once "
                  f"{eight:6.1f} ms ({one / eight:.1f}x)")
        # The one-call load alone, into buffers made once, from 1 and from 8 threads.
        picture_ = Picture(Source.from_path(small), small.read_bytes()[:100], "small")
        buffers = [np.empty(3 * 1024 * 1024, np.uint8) for _ in range(8)]

        def calls(threads: int) -> None:
            def loads(k: int) -> None:
                for _ in range(32 // threads):
                    picture_.load_into(_host.PIXELS_RGB, buffers[k].ctypes.data, 3 * 1024)
            workers = [threading.Thread(target=loads, args=(k,)) for k in range(threads)]
            for w in workers:
                w.start()
            for w in workers:
                w.join()
        one, eight = best(lambda: calls(1), 5), best(lambda: calls(8), 5)
        print(f"1024 x 1024: 32 one-call loads on 1 thread {one:6.1f} ms, on 8 threads {eight:6.1f} ms "
              f"({one / eight:.1f}x)")
        lib = _host.host().lib
        width = ctypes.c_int32(5)
        call = best(lambda: [lib.xwdHostRowBytes(width, 24) for _ in range(10000)], 5) / 10000 * 1000
        print(f"one ctypes call: {call:.2f} us")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
