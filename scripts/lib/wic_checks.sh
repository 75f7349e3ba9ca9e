# wic_checks.sh - the WIC codec (plugins/wic/) under Wine; sourced by
# scripts/suites/60-win32.sh after its own checks, for the 32 or 64-bit
# build ($bits, $build, $native, the suite's Wine prefix), and sets
# status=1 on a failure.
#
# The codec is installed (cmake --install) and registered with regsvr32
# from the install's bin folder, and xwdwic_tests, from another folder,
# meets it through WIC's public API only (plugins/wic/tests/wic_test.cpp):
# decoders found by the files' first bytes, the component enumerator, the
# encoder found by container format. Every sample and every file of the
# real-file corpus (scripts/make_corpus.sh, where it can be made) must
# decode to the Linux build's PPM, byte for byte, and come back equal
# through the encoder; a picture in every pixel format the encoder takes
# must be read back by the Linux build with the colours it was given; cut,
# damaged and random files must end in WINCODEC_ERR_ results; and
# regsvr32 /u must leave none of the codec's keys.

# Each check counts once; the closing line ("N passed, N failed") is
# added up by scripts/test.sh with every suite's.
wic_passed=0 wic_failed=0 wic_skipped=0
wic_fail() { echo "win$bits: wic: $*" >&2; status=1; wic_failed=$((wic_failed + 1)); }
wic_pass() { wic_passed=$((wic_passed + 1)); }
quietly() { "$@" >/dev/null; }
# wic_run WHAT COMMAND...: one check, the command's success.
wic_run() {
  local what="$1"
  shift
  if "$@"; then wic_pass; else wic_fail "$what"; fi
}

# wic_native_ppm XWD PPM: the native build's decode at 8 bits a channel,
# which the codec (delivering 8 bits a channel) must match. xwdconv writes
# a file of channels wider than 8 bits as a PPM of 16-bit samples, so such
# a file goes through an XWD save (its 8-bit rows) first.
wic_native_ppm() {
  local src=$1 out=$2
  if "$native" info "$src" 2>/dev/null | grep -Eq 'channels [0-9-]*(9|[1-9][0-9])'; then
    "$native" convert "$src" "$out.8-bit.xwd" && "$native" convert "$out.8-bit.xwd" "$out"
    local rc=$?
    rm -f "$out.8-bit.xwd"
    return $rc
  fi
  "$native" convert "$src" "$out"
}

wic_checks() {
  local wic="$build/wic-run" samples=0 corpus=0 pattern="" rc=0 out
  rm -rf "$wic" && mkdir -p "$wic/program" "$wic/samples" "$wic/corpus" "$wic/out" "$wic/hostile"
  # The codec as a user has it: the install's bin folder (what a user
  # copies), registered from there.
  # (suite_install keeps the record of the user's own last install; in a
  # subshell, so suite.sh's counters and traps stay out of this suite.)
  (source "$root/scripts/lib/suite.sh" && suite_install "$build" "$wic/installed") >/dev/null ||
    { wic_fail "cmake --install failed"; return; }
  for f in xwdconv.exe xwdfilter.dll xwdkernel.dll xwdwic.dll; do
    wic_run "the install has no bin/$f" test -f "$wic/installed/bin/$f"
  done
  cp "$build/bin/xwdwic_tests.exe" "$wic/program/"
  cp "$root"/samples/*.xwd "$wic/samples/"
  local tests="program/xwdwic_tests.exe" codec='installed\bin\xwdwic.dll'
  cd "$wic"
  wic_run "the installed xwdconv.exe" quietly wine installed/bin/xwdconv.exe info samples/xvfb-8.xwd

  # A run cut short earlier may have left the codec registered.
  if wine "$tests" keys absent >/dev/null 2>&1; then :; else
    echo "win$bits: wic: the prefix held the codec's keys from an earlier run; removing them first"
    wine regsvr32 /s /u "$codec" >/dev/null 2>&1 || true
  fi
  wine regsvr32 /s "$codec" || { wic_fail "regsvr32 failed ($?)"; cd "$root"; return; }
  wic_pass
  wic_run "keys after regsvr32" wine "$tests" keys present
  wic_run "the enumerator or the codec's info" wine "$tests" registered samples/xvfb-8.xwd

  # The files to decode: the samples, and the corpus files the Linux build
  # decodes (those it refuses must be refused here too).
  local files=() refused=() f
  for f in samples/*.xwd; do files+=("$f"); done
  if [ -x "$native" ] && bash "$root/scripts/make_corpus.sh" "$wic/corpus-made" >/dev/null 2>&1; then
    for f in "$wic"/corpus-made/*.xwd; do
      cp "$f" "$wic/corpus/"
      wic_native_ppm "$f" "$wic/corpus/$(basename "$f" .xwd).native.ppm" >/dev/null 2>&1 ||
        { refused+=("corpus/$(basename "$f")"); continue; }
      files+=("corpus/$(basename "$f")")
    done
  else
    echo "win$bits: wic: skip: no corpus (it needs the native build and scripts/make_corpus.sh's tools)"
    wic_skipped=$((wic_skipped + 1))
  fi
  out="$(wine "$tests" decode out "${files[@]}")" || rc=$?
  grep -v ': [0-9]*x[0-9]* ' <<<"$out" || true
  if [ "$rc" -eq 0 ]; then wic_pass; else wic_fail "decode checks failed"; fi
  pattern="$(grep -c 'pattern: yes' <<<"$out" || true)"
  if [ -x "$native" ]; then
    for f in "${files[@]}"; do
      local name want
      name="$(basename "$f" .xwd)"
      want="$wic/$(dirname "$f")/$name.native.ppm"
      [ -f "$want" ] || wic_native_ppm "$f" "$want"
      if ! cmp -s "out/$name.ppm" "$want"; then wic_fail "$f decodes otherwise than on Linux"; continue; fi
      "$native" convert "out/$name.again.xwd" "out/$name.again.ppm" 2>/dev/null &&
        cmp -s "out/$name.again.ppm" "$want" || { wic_fail "$f encoded again reads otherwise on Linux"; continue; }
      case "$f" in samples/*) samples=$((samples + 1)) ;; *) corpus=$((corpus + 1)) ;; esac
      wic_pass
    done
  fi

  # Every pixel format through the encoder, read back by the Linux build.
  local encoded=0 e
  wic_run "encode checks failed" wine "$tests" encode out
  if [ -x "$native" ]; then
    for e in out/enc-*.ppm; do
      "$native" convert "${e%.ppm}.xwd" "${e%.ppm}.native.ppm" 2>/dev/null && cmp -s "$e" "${e%.ppm}.native.ppm" ||
        { wic_fail "$(basename "${e%.ppm}").xwd reads otherwise on Linux"; continue; }
      encoded=$((encoded + 1))
      wic_pass
    done
  fi

  # Hostile files: cut ones and random bytes must fail; single damaged
  # header bytes and random bytes behind a real signature must decode or
  # fail, each in a WINCODEC_ERR_ result.
  /usr/bin/python3 - "$wic/hostile" samples/*.xwd <<'EOF'
import os, random, sys
out, samples = sys.argv[1], sys.argv[2:]
rng = random.Random(31)
for s in samples:
    data = open(s, "rb").read()
    name = os.path.basename(s)[:-4]
    for cut in (7, 60, 99, 100, len(data) // 2, len(data) - 1):
        open(f"{out}/cut-{cut}-{name}.xwd", "wb").write(data[:cut])
for s in samples[:3]:
    data = open(s, "rb").read()
    name = os.path.basename(s)[:-4]
    for at in range(8, 100):
        damaged = bytearray(data)
        damaged[at] ^= 0xFF
        open(f"{out}/flip-{at}-{name}.xwd", "wb").write(damaged)
for i in range(20):
    open(f"{out}/random-{i}.xwd", "wb").write(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 4000))))
for i, head in enumerate((b"\0\0\0\x64\0\0\0\x07", b"\0\0\0\x28\0\0\0\x06") * 10):
    open(f"{out}/signed-{i}.xwd", "wb").write(head + bytes(rng.randrange(256) for _ in range(rng.randrange(0, 4000))))
EOF
  local refuse=() survive=()
  for f in hostile/cut-* hostile/random-* "${refused[@]}"; do refuse+=("$f"); done
  for f in hostile/flip-* hostile/signed-*; do survive+=("$f"); done
  wic_run "cut or random files" wine "$tests" refuse "${refuse[@]}"
  wic_run "damaged files" wine "$tests" survive "${survive[@]}"

  wic_run "regsvr32 /u failed" wine regsvr32 /s /u "$codec"
  wic_run "keys after regsvr32 /u" wine "$tests" keys absent
  wic_run "a decoder after regsvr32 /u" wine "$tests" absent samples/xvfb-8.xwd

  # A 64-bit Windows keeps a class registry for each architecture and one
  # .xwd key: with the 32-bit codec registered beside the 64-bit one, /u of
  # either leaves the association to the other, and both /u leave nothing.
  if [ "$bits" = 64 ]; then
    local other="$root/build-win32/bin"
    if [ -f "$other/xwdwic.dll" ] && [ -f "$other/xwdwic_tests.exe" ] && [ -f "$other/xwdfilter.dll" ]; then
      mkdir -p codec32 program32
      cp "$other/xwdwic.dll" "$other/xwdfilter.dll" "$other/xwdkernel.dll" codec32/
      cp "$other/xwdwic_tests.exe" program32/
      local tests32="program32/xwdwic_tests.exe"
      wic_run "regsvr32 of both codecs" wine regsvr32 /s "$codec"
      wic_run "regsvr32 of both codecs" wine regsvr32 /s 'codec32\xwdwic.dll'
      wic_run "the 32-bit codec beside the 64-bit one" wine "$tests32" keys present
      wine regsvr32 /s /u "$codec"
      wic_run "the 32-bit codec's keys after /u of the 64-bit one" wine "$tests32" keys present
      wic_run "a 32-bit decode after /u of the 64-bit codec" quietly wine "$tests32" decode out samples/xvfb-8.xwd
      wine regsvr32 /s /u 'codec32\xwdwic.dll'
      wic_run "keys after /u of both codecs (64-bit view)" wine "$tests" keys absent
      wic_run "keys after /u of both codecs (32-bit view)" wine "$tests32" keys absent
    else
      echo "win64: wic: skip: both codecs at once needs the 32-bit build (scripts/suites/60-win32.sh) in build-win32/"
      wic_skipped=$((wic_skipped + 1))
    fi
  fi
  cd "$root"

  echo "win$bits: wic: found by pattern: $pattern of ${#files[@]}; equal to the Linux decode (and again after the encoder): $samples samples, $corpus corpus files; $encoded encodes read back by Linux; ${#refuse[@]} cut, random or refused on Linux and ${#survive[@]} damaged files ended in WINCODEC_ERR_ results or decoded"
}

wic_checks
skips=""
[ "$wic_skipped" -gt 0 ] && skips=", $wic_skipped skipped"
echo "win$bits wic checks: $wic_passed passed, $wic_failed failed$skips"
