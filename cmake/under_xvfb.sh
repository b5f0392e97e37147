#!/bin/sh
# Runs a test command under a fresh X server; exit code 77 (a skip) when Xvfb is missing.
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v Xvfb >/dev/null 2>&1; then
  echo "skipped: Xvfb is not installed (scripts/setup installs it)"
  exit 77
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
