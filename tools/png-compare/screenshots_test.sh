#!/usr/bin/env bash
# Renders windows of the built skin archive with skin-preview and compares them with
# the committed screenshots, so a layout or image that breaks shows up as a failure.
# The comparer itself is checked too: a window with a control hidden, another text or an
# animation that has not moved must not match.
# Usage: screenshots_test.sh SKIN_PREVIEW PNG_COMPARE SKIN_ARCHIVE SCREENSHOT_FOLDER
set -euo pipefail
preview=$1 compare=$2 archive=$3 shots=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {  # name layout expected [options...]
  local name=$1 layout=$2 expected=$3
  shift 3
  # Status 1 means the layout reported problems: every shipped layout reads cleanly.
  if ! "$preview" "$archive" "$layout" "$work/$name.png" "$@" 2> "$work/$name.err"; then
    echo "FAIL: $name: skin-preview reported problems"; cat "$work/$name.err"; failures=$((failures + 1))
  fi
  if ! "$compare" "$shots/$expected" "$work/$name.png"; then
    echo "FAIL: $name differs from $expected"; failures=$((failures + 1))
  fi
}

page2=(--select mainTabLt=2 --select titleTabLt=0 --set 'winCtn.bkimage=res\mainWnd\bg3.png' --hide titleGrpCtn
       --set installPrg.value=42 --text 'progressLb=正在安装中:42%，请稍候...')

check page0 MainWnd.xml main-page0.png --select mainTabLt=0
# The progress animation (SequenceButton) shows frame 030 after 930 ms of its timer.
check page2 MainWnd.xml main-page2.png "${page2[@]}" --advance 930
check exit ExitTipWnd.xml exit-tip.png
check installed InstalledPathTipWnd.xml installed-path-tip.png
check network NetworkTipWnd.xml network-tip.png
check message2 MessageBox2Wnd.xml message-box-2.png --text 'captionLbl=温馨提示' --text 'textLbl=无效路径'

# A broken window must not pass: the install button hidden, or another message.
"$preview" "$archive" MainWnd.xml "$work/broken.png" --hide defaultInstallBtn 2>/dev/null || true
if "$compare" "$shots/main-page0.png" "$work/broken.png" 2>/dev/null; then
  echo "FAIL: page 0 without its install button still matches"; failures=$((failures + 1))
fi
"$preview" "$archive" MainWnd.xml "$work/still.png" "${page2[@]}" 2>/dev/null
if "$compare" "$shots/main-page2.png" "$work/still.png" 2>/dev/null; then
  echo "FAIL: page 2 with its animation not yet started still matches"; failures=$((failures + 1))
fi
"$preview" "$archive" MessageBox2Wnd.xml "$work/other.png" --text 'captionLbl=温馨提示' --text 'textLbl=安装失败' 2>/dev/null
if "$compare" "$shots/message-box-2.png" "$work/other.png" 2>/dev/null; then
  echo "FAIL: a message with another text still matches"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "screenshots: all windows match"
exit $((failures > 0))
