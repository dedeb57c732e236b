#!/usr/bin/env bash
# tx-install runs the whole pipeline against a loopback download server: it installs
# the demo product and exits 0 on 2003, and exits 1 when the package fails.
# Usage: tx_install_test.sh TX_INSTALL TX_DOWNLOAD_SERVER DEMO_PACKAGE
set -euo pipefail
tx_install=$1
server=$2
demo=$3
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/out" 2>/dev/null || true; exit 1; }

cp "$demo" "$work/QuillmarkSetup.exe"
if [ "$(stat -c %s "$work/QuillmarkSetup.exe")" -lt 2097152 ]; then truncate -s 2M "$work/QuillmarkSetup.exe"; fi
"$server" --package "/software/199=$work/QuillmarkSetup.exe" >"$work/server" 2>&1 &
pid=$!
for _ in $(seq 200); do [ -s "$work/server" ] && break; sleep 0.05; done
base=$(head -n 1 "$work/server")
case "$base" in http://127.0.0.1:*) ;; *) fail "no server address: $base" ;; esac

export XDG_DATA_HOME="$work/data" TMPDIR="$work" TARVEX_ANALYTICS_URL="http://127.0.0.1:1/sa?project=pc"
dir="$work/Quill mark"
"$tx_install" --install-dir "$dir" -downloadurl="$base/software/199" >"$work/out" 2>"$work/err" || fail "exit status $?"
[ "$(head -n 1 "$work/out")" = "1001 1 " ] || fail "the download did not come first"
[ "$(tail -n 1 "$work/out")" = "2003 0 " ] || fail "the installation did not end with 2003"
grep -qx "1003 0 LibCurl" "$work/out" || fail "no verified download"
[ -x "$dir/quillmarkapp.exe" ] || fail "the product is not installed"
[ ! -e "$dir/__Package_Quillmark.exe" ] || fail "the package was left behind"

status=0
"$tx_install" --install-dir "$work/failing" -downloadurl="$base/software/199" -instcmd=-demo-fail=state \
  >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "a failing package gave exit status $status"
[ "$(tail -n 1 "$work/out")" = "2004 0 安装包安装失败" ] || fail "the failure was not the last report"

# A folder that another user may write to is refused like an invalid one, before
# anything is downloaded into it.
status=0
mkdir -m 777 "$work/shared"
"$tx_install" --install-dir "$work/shared" -downloadurl="$base/software/199" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "a world-writable folder gave exit status $status"
grep -q "无效路径.*other users may write to the folder" "$work/err" || fail "no clear message: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "the pipeline ran in a world-writable folder"

status=0
"$tx_install" -downloadurl="$base/software/199" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "a missing --install-dir gave exit status $status"
echo "tx-install installed the demo product and reported a failing package"
