#!/usr/bin/env bash
# skin-pack on the real skin and on broken copies of it: a good skin gives an archive
# with every file; each broken one fails, names the file and line, and writes nothing.
# Usage: skin_pack_test.sh SKIN_PACK SKIN_FOLDER
set -euo pipefail
pack=$1
skin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The real skin packs, and the archive lists exactly the folder's files.
"$pack" "$skin" "$work/skin.7z"
(cd "$skin" && find . -type f | sed 's|^\./||' | sort) > "$work/expected"
bsdtar -tf "$work/skin.7z" | sort > "$work/listed"
diff -u "$work/expected" "$work/listed" || fail "archive does not list the skin's files"
[ "$(bsdtar -xOf "$work/skin.7z" mainWnd.xml | md5sum)" = "$(md5sum < "$skin/mainWnd.xml")" ] ||
  fail "mainWnd.xml differs after the round trip"
# The order the installer reads in: the layouts, the plain images, their @2x copies,
# the animation frames last.
bsdtar -tf "$work/skin.7z" > "$work/order"
head -6 "$work/order" | grep -qv '^[^/]*\.xml$' && fail "the archive does not start with the six layouts"
tail -100 "$work/order" | grep -qv '^res/mainWnd/installBtnAnimate/' && fail "the animation frames are not last"
head -n -100 "$work/order" | awk '/@2x\.png$/ { seen = 1; next } seen && /\.png$/ { bad = 1 } END { exit bad }' ||
  fail "a plain image comes after an @2x image"
# Same skin, same bytes.
"$pack" "$skin" "$work/again.7z"
cmp -s "$work/skin.7z" "$work/again.7z" || fail "packing twice gives different archives"

# Broken copies: name | how to break the copy | what the error must say.
cases=(
  "image missing|rm res/mainWnd/logo.png|mainWnd.xml:[0-9]+: bkimage of <Label> names \"res.mainWnd.logo.png\""
  "state image missing|rm res/TipWnd/cancelBtn3.png|exitTipWnd.xml:[0-9]+: pushedimage of <Button>"
  "image in a description missing|rm res/common/minbtn2.png|mainWnd.xml:[0-9]+: hotimage of <Button> names \"res.common.minbtn2.png\""
  "animation frame missing|rm res/mainWnd/installBtnAnimate/057.png|mainWnd.xml:[0-9]+: sequencebkimage of <SequenceButton> names \"res.mainWnd.installBtnAnimate.057.png\""
  "malformed layout|sed -i 's#</Window>#</Windo>#' NetworkTipWnd.xml|NetworkTipWnd.xml:[0-9]+: layout does not parse"
  "unsafe frame pattern|sed -i 's#%.3d.png#%s.png#' mainWnd.xml|mainWnd.xml:[0-9]+: sequencebkimage .* needs exactly one integer placeholder"
  "no Window element|sed -i 's#<Window #<Frame #; s#</Window>#</Frame>#' MessageBox2Wnd.xml|MessageBox2Wnd.xml:1: layout has no Window element"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name breaker expected <<< "$entry"
  copy="$work/copy"
  rm -rf "$copy" "$work/out.7z"
  cp -r "$skin" "$copy"
  (cd "$copy" && eval "$breaker")
  if "$pack" "$copy" "$work/out.7z" 2> "$work/err"; then
    fail "$name: skin-pack succeeded"
  elif ! grep -Eq "$expected" "$work/err"; then
    fail "$name: message does not match /$expected/:"; cat "$work/err"
  fi
  [ ! -e "$work/out.7z" ] || fail "$name: an archive was written"
done

# The line reported is the element's own line.
line=$(grep -n 'name="customeBtn"' "$skin/mainWnd.xml" | cut -d: -f1)
rm -rf "$work/copy"; cp -r "$skin" "$work/copy"; rm "$work/copy/res/mainWnd/customeBtn4.png"
"$pack" "$work/copy" "$work/out.7z" 2> "$work/err" || true
grep -q "mainWnd.xml:$line: disabledimage" "$work/err" || { fail "line of customeBtn is not $line"; cat "$work/err"; }

[ "$failures" -eq 0 ] && echo "skin-pack: all cases passed"
exit $((failures > 0))
