#!/usr/bin/env bash
# Checks of `xwdconv convert -j N`, several inputs converted at once:
#   - outputs byte for byte those of -j 1, to PNG, PNM and XWD;
#   - messages in input order, one line per failed file, with failing files
#     (missing, empty, cut, a folder) among the good ones; the exit status;
#   - a full disk and memory running out on one file leave the others done;
#   - INT, TERM and HUP while every worker holds a temporary file: all of
#     them go, and xwdconv dies of the signal;
#   - -j N, -jN, --jobs N, --jobs=N; -j refused where it means nothing (exit 2).
# Builds in build-batch/ (or $XWD_BATCH_BUILD_DIR). Prints one line
# "N passed, N failed[, N skipped]" counting checks; exits 1 on a failure.
set -uo pipefail
source "$(dirname "$0")/../lib/suite.sh"
suite_name="batch suite"
build="${XWD_BATCH_BUILD_DIR:-$root/build-batch}"
suite_build default "$build" xwdconv xwdfilter
xwdconv="$build/bin/xwdconv"

suite_workdir
suite_on_exit 'umount "$work/full" 2>/dev/null'

# Pictures of different sizes, so the workers finish out of input order:
# colour gradients with noise (RGB PNGs, 24 and 32-bit XWD), few colours
# (palette), grey and black and white.
mkdir -p "$work/in"
python3 - "$work/in" <<'EOF'
import os, random, sys
out = sys.argv[1]
rng = random.Random(7)
def ppm(name, w, h, pixel):
    rows = bytes(b for y in range(h) for x in range(w) for b in pixel(x, y))
    open(os.path.join(out, name), "wb").write(b"P6\n%d %d\n255\n" % (w, h) + rows)
noise = [rng.randrange(32) for _ in range(4096)]
ppm("p0.ppm", 640, 480, lambda x, y: (x % 256, y % 256, (x * y + noise[(x + y) % 4096]) % 256))
ppm("p1.ppm", 40, 30, lambda x, y: ((x * 7) % 256, 128, (y * 9) % 256))
ppm("p2.ppm", 320, 700, lambda x, y: ((x // 40) * 30, (y // 50) * 17, 90))
ppm("p3.ppm", 500, 90, lambda x, y: ((x + y) % 256,) * 3)
ppm("p4.ppm", 97, 301, lambda x, y: (255, 255, 255) if (x // 8 + y // 8) % 2 else (0, 0, 0))
ppm("p5.ppm", 800, 200, lambda x, y: (noise[(x * 3 + y) % 4096] * 8, x % 256, 200))
EOF
depths=(24 8 8 8 1 32)
for i in 0 1 2 3 4 5; do
  "$xwdconv" convert --depth "${depths[i]}" "$work/in/p$i.ppm" "$work/in/x$i.xwd" 2>&1 || fail "making x$i.xwd"
done

# ---- The same bytes and messages as one at a time ------------------------------
# Failures among the good files: missing, empty, cut short, a folder.
: > "$work/in/empty.xwd"
head -c 3000 "$work/in/x0.xwd" > "$work/in/cut.xwd"
mkdir -p "$work/in/folder.xwd"
inputs=("$work/in/x0.xwd" "$work/in/missing.xwd" "$work/in/x1.xwd" "$work/in/x2.xwd" "$work/in/empty.xwd"
        "$work/in/x3.xwd" "$work/in/cut.xwd" "$work/in/x4.xwd" "$work/in/folder.xwd" "$work/in/x5.xwd")
pictures=("$work"/in/p*.ppm "$work"/in/x*.xwd)
# batch_case LABEL FORMAT INPUT...: -j 1 against -j 4 and -j 16.
batch_case() {
  local label="$1" format="$2" j want_status have_status want_err have_err differ
  shift 2
  rm -rf "$work/j1" && mkdir -p "$work/j1"
  want_err="$("$xwdconv" convert -j 1 --to "$format" --out "$work/j1" "$@" 2>&1)"
  want_status=$?
  for j in 4 16; do
    rm -rf "$work/j$j" && mkdir -p "$work/j$j"
    have_err="$("$xwdconv" convert -j "$j" --to "$format" --out "$work/j$j" "$@" 2>&1)"
    have_status=$?
    have_err="${have_err//$work\/j$j/$work/j1}"
    differ="$(diff -r "$work/j1" "$work/j$j" 2>&1)"
    [ "$have_status" = "$want_status" ] && [ "$have_err" = "$want_err" ] && [ -z "$differ" ] &&
      [ -n "$(ls -A "$work/j1")" ] && pass ||
      fail "$label, -j $j: exit $have_status (want $want_status), messages '$have_err' (want '$want_err'), $differ"
  done
}
batch_case "XWD to PNG with failures" png "${inputs[@]}"
batch_case "to PPM" ppm "${pictures[@]}"
batch_case "to XWD" xwd "${pictures[@]}"
# The failures of the run above: one line each, in input order, exit 1.
err="$("$xwdconv" convert -j 4 --to png --out "$work/j4" "${inputs[@]}" 2>&1)"
status=$?
names="$(echo "$err" | sed 's/^xwdconv: \([^:]*\): .*/\1/' | xargs -n1 basename | tr '\n' ' ')"
[ "$status" = 1 ] && [ "$names" = "missing.xwd empty.xwd cut.xwd folder.xwd " ] &&
  pass || fail "failure lines: exit $status, '$err'"
"$xwdconv" convert -j 4 --to png --out "$work/j4" "$work"/in/x*.xwd && pass || fail "a batch without failures exits 0"

# ---- A full disk or no memory for one file ------------------------------------
# One output goes to a 64 KB tmpfs (needs root to mount), too small for it;
# the others are written.
mkdir -p "$work/full" "$work/beside"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=64k tmpfs "$work/full" 2>/dev/null; then
  cp "$work"/in/x[1-5].xwd "$work/beside/"
  # 4 KB as a 1-bit XWD file, 87 KB as PPM.
  cp "$work/in/x4.xwd" "$work/full/big.xwd"
  err="$("$xwdconv" convert -j 4 --to ppm "$work/beside/x1.xwd" "$work/beside/x2.xwd" "$work/full/big.xwd" \
         "$work/beside/x3.xwd" "$work/beside/x5.xwd" 2>&1)"
  status=$?
  written="$(cd "$work/beside" && ls ./*.ppm | tr '\n' ' ')"
  [ "$status" = 1 ] && [ "$written" = "./x1.ppm ./x2.ppm ./x3.ppm ./x5.ppm " ] &&
    [ "$err" = "xwdconv: $work/full/big.ppm: no space left on device" ] && [ "$(ls -A "$work/full")" = big.xwd ] &&
    pass || fail "full disk for one file: exit $status, '$err', wrote $written"
  umount "$work/full"
else
  skip "full disk: cannot mount a small tmpfs"
fi
# A 12000 x 12000 PBM file of 18 MB: its picture does not fit in 500 MB,
# the small ones beside it do.
{ printf 'P4\n12000 12000\n'; head -c 18000000 /dev/zero; } > "$work/in/huge.pbm"
rm -rf "$work/oom" && mkdir -p "$work/oom"
err="$(ulimit -v 500000; "$xwdconv" convert -j 4 --to xwd --out "$work/oom" "$work/in/p1.ppm" "$work/in/huge.pbm" \
       "$work/in/p2.ppm" "$work/in/p3.ppm" 2>&1)"
status=$?
[ "$status" = 1 ] && [ "$err" = "xwdconv: $work/in/huge.pbm: out of memory" ] &&
  [ "$(ls "$work/oom" | tr '\n' ' ')" = "p1.xwd p2.xwd p3.xwd " ] && pass ||
  fail "out of memory for one file: exit $status, '$err', wrote $(ls "$work/oom")"

# ---- Signals while every worker holds a temporary file --------------------------
# Four outputs are FIFOs nobody reads: each worker converts into its
# temporary file and waits to copy it out. A fifth input is a FIFO that
# sends half a picture and stays open: its worker spools it into another.
signal_results="$(python3 - "$xwdconv" "$work" <<'EOF'
import os, signal, subprocess, sys, time
xwdconv, work = sys.argv[1:]
data = open(work + "/in/x0.xwd", "rb").read()
for name in ("TERM", "INT", "HUP"):
    tmp, out = work + "/sigtmp", work + "/sigout"
    subprocess.run(["rm", "-rf", tmp, out])
    os.makedirs(tmp); os.makedirs(out)
    inputs = []
    for i in range(4):
        inputs.append(work + "/in/x%d.xwd" % i)
        os.mkfifo(out + "/x%d.png" % i)
    feed = work + "/sigtmp-feed.xwd"
    if os.path.exists(feed): os.unlink(feed)
    os.mkfifo(feed)
    inputs.append(feed)
    sig = getattr(signal, "SIG" + name)
    child = subprocess.Popen([xwdconv, "convert", "-j", "5", "--to", "png", "--out", out] + inputs,
                             env=dict(os.environ, TMPDIR=tmp), stderr=subprocess.DEVNULL,
                             preexec_fn=lambda: signal.signal(sig, signal.SIG_DFL))  # whatever was inherited
    writer = open(feed, "wb")
    writer.write(data[: len(data) // 2]); writer.flush()
    deadline = time.monotonic() + 60  # until all five temporary files are there
    while len(os.listdir(tmp)) < 5 and time.monotonic() < deadline:
        time.sleep(0.02)
    time.sleep(0.1)
    had = len(os.listdir(tmp))
    child.send_signal(sig)
    try:
        code = child.wait(60)
    except subprocess.TimeoutExpired:
        child.kill(); code = "none (hung)"
    writer.close()
    left = os.listdir(tmp) + sorted(set(os.listdir(out)) - {"x%d.png" % i for i in range(4)})
    ok = had == 5 and code == -sig and not left
    print("ok" if ok else "SIG%s: exit %s, %d temporary files, left %s" % (name, code, had, left))
EOF
)"
[ "$(echo "$signal_results" | wc -l)" -eq 3 ] || fail "the signal cases did not all run: '$signal_results'"
while read -r result; do
  [ "$result" = ok ] && pass || fail "$result"
done <<< "$signal_results"

# ---- The option's forms, and what is refused up front ------------------------------
for form in "-j2" "-j 2" "--jobs=2" "--jobs 2"; do
  rm -rf "$work/forms" && mkdir -p "$work/forms"
  # shellcheck disable=SC2086
  "$xwdconv" convert $form --to ppm --out "$work/forms" "$work/in/x1.xwd" "$work/in/x2.xwd" &&
    [ "$(ls "$work/forms" | tr '\n' ' ')" = "x1.ppm x2.ppm " ] && pass || fail "convert $form"
done
for args in "convert -j 0 --to png $work/in/x1.xwd $work/in/x2.xwd" "convert -j x --to png $work/in/x1.xwd" \
            "convert --jobs= --to png $work/in/x1.xwd" "info -j 2 $work/in/x1.xwd"; do
  # shellcheck disable=SC2086
  "$xwdconv" $args >/dev/null 2>&1
  [ $? = 2 ] && pass || fail "xwdconv $args: not refused"
done

suite_summary
