#!/usr/bin/env bash
# tx-download runs the installer's downloaders against tx-download-server, both as
# real processes, prints every report and exits 0 exactly on success.
# Usage: tx_download_test.sh TX_DOWNLOAD TX_DOWNLOAD_SERVER
set -euo pipefail
tx_download=$1
tx_server=$2
work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.out; do echo "== $f"; cat "$f"; done; exit 1; }

mkdir -p "$work/root/0123456789abcdef0123456789abcdef" "$work/target"
head -c 1100000 /dev/urandom >"$work/root/package.exe"
cp "$work/root/package.exe" "$work/root/0123456789abcdef0123456789abcdef/package.exe"

"$tx_server" --verbose --package /software/199="$work/root/package.exe" "$work/root" >"$work/server.out" 2>&1 &
server=$!
for _ in $(seq 100); do [ -s "$work/server.out" ] && break; sleep 0.05; done
base=$(head -n 1 "$work/server.out")
[[ $base == http://127.0.0.1:* ]] || fail "no base URL from the server"

# run NAME EXPECTED_STATUS ARGS... : runs tx-download, keeps its output in NAME.out
run() {
  local name=$1 expected=$2
  shift 2
  local status=0
  "$tx_download" "$@" >"$work/$name.out" 2>&1 || status=$?
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, expected $expected"
}
first_line() { head -n 1 "$work/$1.out"; }
last_line() { tail -n 1 "$work/$1.out"; }

# Single stream, with the package's digest in the resolved URL.
run digest 0 "$base/software/199" "$work/target/a.exe"
[ "$(first_line digest)" = "1001 1 " ] || fail "digest: first report"
[ "$(last_line digest)" = "1003 0 LibCurl" ] || fail "digest: last report"
grep -q '^1006 ' "$work/digest.out" && fail "digest: a verified package needs no notice"
cmp -s "$work/root/package.exe" "$work/target/a.exe" || fail "digest: package differs"

# No digest in the URL: accepted after a notice.
run plain 0 "$base/package.exe" "$work/target/b.exe"
grep -qx '1006 0 curl获取url-md5失败' "$work/plain.out" || fail "plain: no notice"
[ "$(last_line plain)" = "1003 0 LibCurl" ] || fail "plain: last report"

# A wrong digest: the tool answers the retry request, the second mismatch fails.
run mismatch 1 "$base/0123456789abcdef0123456789abcdef/package.exe" "$work/target/c.exe"
[ "$(grep -c '^1001 1 $' "$work/mismatch.out")" -eq 2 ] || fail "mismatch: expected two runs"
grep -qx '1005 0 LibCurl' "$work/mismatch.out" || fail "mismatch: no retry request"
[ "$(last_line mismatch)" = "1004 0 LibCurl" ] || fail "mismatch: last report"

# The system downloader.
run system 0 --type 2 "$base/package.exe" "$work/target/d.exe"
[ "$(last_line system)" = "1003 0 URLDownloadToFile" ] || fail "system: last report"
grep -q '^1002 1 $' "$work/system.out" || fail "system: no final progress"
cmp -s "$work/root/package.exe" "$work/target/d.exe" || fail "system: package differs"

# A missing package: the size cannot be learned (-998) on any of the six attempts.
run missing 1 "$base/missing.exe" "$work/target/e.exe"
[ "$(cat "$work/missing.out")" = $'1001 1 \n1004 -998 LibCurl' ] || fail "missing: reports"
[ "$(grep -c '^HEAD /missing.exe' "$work/server.out")" -eq 18 ] || fail "missing: expected 18 HEAD requests"

# The multi-part downloader: one range for a package of this size, then verified.
run multipart 0 --type 3 "$base/software/199" "$work/target/f.exe"
[ "$(first_line multipart)" = "1001 1 " ] || fail "multipart: first report"
[ "$(last_line multipart)" = "1003 0 LibCurl" ] || fail "multipart: last report"
cmp -s "$work/root/package.exe" "$work/target/f.exe" || fail "multipart: package differs"
[ -e "$work/target/f.exe_0" ] && fail "multipart: part file left behind"

# Usage errors.
run badtype 2 --type x "$base/package.exe" "$work/target/f.exe"
run noargs 2

echo "tx-download: all runs reported as expected"
