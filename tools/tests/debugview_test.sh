#!/usr/bin/env bash
# debugview prints the trace lines that a running program sends to the channel.
# Usage: debugview_test.sh DEBUGVIEW CORE_PROBE
set -euo pipefail
debugview=$1
probe=$2
work=$(mktemp -d)
viewer=""
cleanup() {
  [ -n "$viewer" ] && kill "$viewer" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

channel="tarvex-debugview-test-$$"
"$debugview" "$channel" >"$work/out" 2>"$work/err" &
viewer=$!
for _ in $(seq 100); do grep -q listening "$work/err" && break; sleep 0.05; done
grep -q "listening on \"$channel\"" "$work/err" || { echo "debugview did not start"; cat "$work/err"; exit 1; }

TARVEX_DEBUG_CHANNEL=$channel "$probe" trace 3 &
probe_pid=$!
wait "$probe_pid"
for _ in $(seq 100); do [ "$(wc -l <"$work/out")" -ge 3 ] && break; sleep 0.05; done

pattern="^<P$(printf '%05d' "$probe_pid")><T$(printf '%05d' "$probe_pid")><[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}>\(main\)<[0-9]{4}>: probe line [1-3] of 3, data 100%$"
count=$(grep -cE "$pattern" "$work/out" || true)
if [ "$count" -ne 3 ]; then
  echo "expected 3 trace lines from process $probe_pid, got:"
  cat "$work/out"
  exit 1
fi
if grep -q $'\r' "$work/out"; then echo "CR LF line ends must print as LF"; exit 1; fi
echo "debugview showed the 3 trace lines of process $probe_pid"
