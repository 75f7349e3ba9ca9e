#!/usr/bin/env python3
"""gzip_n.py INPUT OUTPUT: OUTPUT is INPUT compressed as `gzip -9n` does it
(no file name or time inside), so the same text always makes the same bytes,
as Debian wants of the documentation a package holds."""
import gzip
import sys

with open(sys.argv[1], "rb") as source, open(sys.argv[2], "wb") as target:
    target.write(gzip.compress(source.read(), compresslevel=9, mtime=0))
