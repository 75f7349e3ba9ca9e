#!/usr/bin/env bash
# Real files against reference decoders: uses the build scripts/test.sh made
# (build/, or $XWD_BUILD_DIR; $XWD_CORPUS_BUILD_DIR for one of its own), makes the corpus (scripts/make_corpus.sh) in a
# temporary folder and runs the Corpus and Interop tests on it.
set -euo pipefail
source "$(dirname "$0")/../lib/suite.sh"
suite_name="corpus suite"
build="${XWD_CORPUS_BUILD_DIR:-${XWD_BUILD_DIR:-$root/build}}"
suite_build default "$build" xwd_tests xwdfilter

suite_workdir
corpus="$work"
if ! bash "$root/scripts/make_corpus.sh" "$corpus"; then
  echo "corpus suite: making the corpus failed"
  exit 1
fi
cd "$build/bin"
XWD_CORPUS_DIR="$corpus" ./xwd_tests --gtest_filter='Corpus*:Interop*' --gtest_brief=1
