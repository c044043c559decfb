#!/usr/bin/env bash
# Runs tests of one binary under strace and fails on any connection that isn't a Unix-domain one:
# what Quillora records never leaves the computer. Exits 77 (skipped) where tracing isn't allowed.
set -uo pipefail
binary=$1
filter=$2
if ! command -v strace >/dev/null; then
  echo "strace isn't installed"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! strace -f -qq -e trace=connect -o "$work/probe" true 2>"$work/probe-errors"; then
  echo "tracing isn't allowed here: $(cat "$work/probe-errors")"
  exit 77
fi
strace -f -qq -e trace=connect -o "$work/connect" "$binary" --gtest_filter="$filter"
status=$?
if ((status != 0)); then
  echo "the traced tests failed ($status)"
  exit "$status"
fi
if grep -E 'sa_family=AF_INET6?[,}]' "$work/connect"; then
  echo "the tests above connected to a network address"
  exit 1
fi
echo "$(grep -c 'connect(' "$work/connect") connections, all Unix-domain"
