#!/usr/bin/env bash
# Real files against reference decoders: builds the tests in build-corpus/
# (or $XWD_CORPUS_BUILD_DIR), makes the corpus (scripts/make_corpus.sh) in a
# temporary folder and runs the Corpus and Interop tests on it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${XWD_CORPUS_BUILD_DIR:-$root/build-corpus}"
if ! log="$(cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo 2>&1 &&
            cmake --build "$build" --target xwd_tests xwdfilter 2>&1)"; then
  echo "$log"
  echo "corpus suite: the build failed"
  exit 1
fi

corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
if ! bash "$root/scripts/make_corpus.sh" "$corpus"; then
  echo "corpus suite: making the corpus failed"
  exit 1
fi
cd "$build/bin"
XWD_CORPUS_DIR="$corpus" ./xwd_tests --gtest_filter='Corpus*:Interop*' --gtest_brief=1
