#!/usr/bin/env bash
# skin-preview renders the toolkit's sample layout from a folder and from a 7z archive,
# lists the named controls of the chosen page, and reports layout errors with file
# and line.
# Usage: skin_preview_test.sh SKIN_PREVIEW SAMPLE_SKIN_FOLDER
set -euo pipefail
preview=$1
skin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; for f in "$work"/out "$work"/err; do [ -f "$f" ] && { echo "-- $f"; cat "$f"; }; done; exit 1; }

# A folder skin: the image is written and the page-0 controls are listed.
"$preview" "$skin" preview.xml "$work/folder.png" --list >"$work/out" 2>"$work/err" || fail "folder render"
[ "$(head -c 8 "$work/folder.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "not a PNG"
grep -qx "okBtn Button 10 40 40 20" "$work/out" || fail "okBtn line"
grep -qx "langCombo Combo 10 146 300 24" "$work/out" || fail "langCombo line"
grep -q "^againBtn " "$work/out" && fail "a control of a hidden page is listed"

# --set applies an attribute as a layout would; a malformed one is a problem.
"$preview" "$skin" preview.xml --set okBtn.WIDTH=60 --list >"$work/out" 2>"$work/err" || fail "--set"
grep -qx "okBtn Button 10 40 60 20" "$work/out" || fail "okBtn line after --set okBtn.width=60"
status=0
"$preview" "$skin" preview.xml --set okBtn=60 >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "--set without an attribute: status $status"
status=0
"$preview" "$skin" preview.xml --advance -5 >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 2 ] || fail "--advance -5: status $status"

# The same skin as a 7z archive, another page, options applied.
(cd "$skin" && bsdtar -c --format 7zip -f "$work/skin.7z" .)
"$preview" "$work/skin.7z" PREVIEW.XML "$work/archive.png" --select pages=1 --hide doneLbl --text againBtn=Retry \
  --pushed againBtn --scale 2 --list >"$work/out" 2>"$work/err" || fail "archive render"
grep -qx "againBtn Button 110 40 100 30" "$work/out" || fail "againBtn line (moved up: doneLbl is hidden)"
grep -q "^doneLbl " "$work/out" && fail "a hidden control is listed"
grep -q "^okBtn " "$work/out" && fail "page 0 listed after selecting page 1"
[ -s "$work/archive.png" ] || fail "no archive image"

# Layout errors name file and line; the exit status says so.
status=0
"$preview" "$skin" unknown.xml "$work/unknown.png" >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "unknown element: status $status"
grep -q "unknown.xml:5: unknown element 'Blinker'" "$work/err" || fail "unknown element report"
status=0
"$preview" "$skin" broken.xml "$work/broken.png" >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "malformed XML: status $status"
grep -q "broken.xml:7:" "$work/err" || fail "malformed XML report"
status=0
"$preview" "$skin" preview.xml --select nosuch=1 >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "unknown control: status $status"
status=0
"$preview" "$skin" >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 2 ] || fail "usage: status $status"
echo "skin-preview: all checks passed"
