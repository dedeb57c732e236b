#!/usr/bin/env bash
# tx-collector prints the records of the uploads it receives, refuses what it cannot
# decode, listens on a port it is given, and ends cleanly on SIGTERM.
# Usage: tx_collector_test.sh TX_COLLECTOR
set -euo pipefail
collector=$1
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "-- stdout"; cat "$work/out" || true; echo "-- stderr"; cat "$work/err" || true; exit 1; }

start() {  # start [PORT]
  # A file left by an earlier start would look like output before the new process
  # has even truncated it.
  rm -f "$work/out" "$work/err"
  "$collector" "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 200); do [ -s "$work/out" ] && break; sleep 0.05; done
  url=$(head -n 1 "$work/out" | sed -n 's|^listening on \(http://127\.0\.0\.1:[0-9]*/sa?project=pc\)$|\1|p')
  [ -n "$url" ] || fail "no listening line"
}

# The body the SDK sends: data_list=<URL-encoded Base64 of gzip> and gzip=1.
body_of() {
  printf '%s' "$1" | gzip -9 -c | base64 -w0 | sed 's/+/%2B/g; s|/|%2F|g; s/=/%3D/g' >"$work/data"
  printf 'data_list=%s&gzip=1' "$(cat "$work/data")" >"$work/body"
}
post() { curl -s -o /dev/null -w '%{http_code}' --data-binary @"$work/body" "$url"; }

start
body_of '[{"event":"安装","n":1},{"event":"b","ok":true}]'
[ "$(post)" = 200 ] || fail "upload not accepted"
printf 'data_list=not-base64&gzip=1' >"$work/body"
[ "$(post)" = 400 ] || fail "undecodable upload not refused"
for _ in $(seq 100); do [ "$(wc -l <"$work/out")" -ge 3 ] && grep -q refused "$work/err" && break; sleep 0.05; done
expected=$(printf '%s\n%s' '{"event":"安装","n":1}' '{"event":"b","ok":true}')
[ "$(tail -n +2 "$work/out")" = "$expected" ] || fail "records not printed one per line"
grep -q "refused an upload (400)" "$work/err" || fail "refusal not reported"

port=${url#http://127.0.0.1:}; port=${port%%/*}
if "$collector" "$port" >/dev/null 2>"$work/err2"; then fail "a second collector took port $port"; fi
grep -q "cannot listen" "$work/err2" || fail "no message for a taken port"

kill -TERM "$pid"
status=0; wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"

start "$port"
[ "$url" = "http://127.0.0.1:$port/sa?project=pc" ] || fail "did not listen on the given port $port"
kill -INT "$pid"
status=0; wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status after SIGINT"
echo "tx-collector printed the records of an upload and stopped cleanly"
