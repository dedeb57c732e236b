#!/usr/bin/env bash
# The multi-part downloader (download type 3) against the single-stream downloader,
# aria2c and curl, all fetching from one nginx on 127.0.0.1.
#
# Usage: bash bench/multipart_download.sh [ROUNDS]     (default 5)
# Needs: nginx, aria2c and curl (bash scripts/setup bench), a built tree in build/
#        (made when missing), about 2.5 GiB free under ${TMPDIR:-/tmp}.
#
# Every round runs each contestant once, one after the other, so that a slow moment
# of the machine hits all of them alike; the medians over the rounds are compared.
#   1. 200 MiB, nginx limit_rate of 40 MB/s per connection: multi-part, single
#      stream, aria2c -x2 -s2 --file-allocation=none.
#   2. The same package behind its MD5 segment, as the installer downloads it
#      (multi-part and single stream verify it, aria2c with --checksum).
#   3. 1 GiB without a rate limit: multi-part (join included) and curl -o.
# In 1 and 3 the URL carries no digest, so no program checks the file: the figures
# compare the transfers (and the multi-part join), not MD5 speed.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
PATH=$PATH:/usr/sbin
for tool in nginx aria2c curl; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing; run: bash scripts/setup bench" >&2; exit 2; }
done
[ -f build/build.ninja ] || bash scripts/build normal
cmake --build build --target tx-download >/dev/null
tx_download=build/tools/tx-download

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-mt-bench-XXXXXX")
chmod 755 "$work"  # nginx's workers run as another user when the bench runs as root
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "bench: making the packages in $work"
mkdir -p "$work/www/files" "$work/out" "$work/nginx"
head -c 200M /dev/urandom >"$work/www/files/package200.exe"
digest=$(md5sum "$work/www/files/package200.exe" | cut -c1-32)
mkdir -p "$work/www/files/$digest"
ln "$work/www/files/package200.exe" "$work/www/files/$digest/package.exe"
head -c 1G /dev/urandom >"$work/www/files/package1g.exe"

# A free port: nothing answers a connection there.
port=""
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 20000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "bench: no free port" >&2; exit 1; }

cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  types { application/octet-stream exe; }
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location /limited/ { alias $work/www/; limit_rate 40000000; }
  }
}
EOF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
base="http://127.0.0.1:$port"
ready=""
for _ in $(seq 100); do
  if curl -sfI "$base/limited/files/package200.exe" >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.05
done
[ -n "$ready" ] || { echo "bench: nginx does not answer:" >&2; tail -n 3 "$work/nginx/error.log" >&2; exit 1; }

now() { date +%s.%N; }
# timed NAME SIZE COMMAND...: runs COMMAND, checks the output file's size, appends the
# wall time to NAME's list.
timed() {
  local name=$1 size=$2
  shift 2
  rm -f "$work/out/"*
  local start end
  start=$(now)
  "$@" >"$work/out.log" 2>&1 || { echo "bench: $name failed:" >&2; tail -n 5 "$work/out.log" >&2; exit 1; }
  end=$(now)
  local got
  got=$(stat -c %s "$work/out/package.exe")
  [ "$got" -eq "$size" ] || { echo "bench: $name produced $got bytes, not $size" >&2; exit 1; }
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }' >>"$work/times.$name"
  rm -f "$work/out/"*
}
median() { sort -g "$work/times.$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

size200=$((200 * 1048576))
size1g=$((1024 * 1048576))
limited="$base/limited/files/package200.exe"
verified="$base/limited/files/$digest/package.exe"
target="$work/out/package.exe"
for round in $(seq "$rounds"); do
  echo "bench: round $round of $rounds"
  timed mt_limited "$size200" "$tx_download" --type 3 "$limited" "$target"
  timed single_limited "$size200" "$tx_download" --type 1 "$limited" "$target"
  timed aria2_limited "$size200" aria2c -q -x2 -s2 --file-allocation=none -d "$work/out" -o package.exe "$limited"
  timed mt_verified "$size200" "$tx_download" --type 3 "$verified" "$target"
  timed single_verified "$size200" "$tx_download" --type 1 "$verified" "$target"
  timed aria2_verified "$size200" aria2c -q -x2 -s2 --file-allocation=none --checksum=md5="$digest" \
    -d "$work/out" -o package.exe "$verified"
  timed mt_unlimited "$size1g" "$tx_download" --type 3 "$base/files/package1g.exe" "$target"
  timed curl_unlimited "$size1g" curl -sf -o "$target" "$base/files/package1g.exe"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
rate() { awk -v size="$1" -v t="$2" 'BEGIN { printf "%.1f", size / t / 1000000 }'; }
verdict() { if [ "$(echo "$1 $2 $3" | awk '{ print ($2 == ">=") ? ($1 >= $3) : ($1 <= $3) }')" = 1 ]; then echo met; else echo missed; fi; }

mt=$(median mt_limited); single=$(median single_limited); aria=$(median aria2_limited)
mtv=$(median mt_verified); singlev=$(median single_verified); ariav=$(median aria2_verified)
mtu=$(median mt_unlimited); curlu=$(median curl_unlimited)
speedup=$(ratio "$single" "$mt")
vs_aria=$(ratio "$mt" "$aria")
vs_curl=$(ratio "$mtu" "$curlu")

echo
echo "median wall times over $rounds rounds, in seconds"
echo "  200 MiB at 40 MB/s per connection:"
printf '    %-42s %8.3f  (%s MB/s)\n' "multi-part" "$mt" "$(rate "$size200" "$mt")"
printf '    %-42s %8.3f  (%s MB/s)\n' "single stream" "$single" "$(rate "$size200" "$single")"
printf '    %-42s %8.3f\n' "aria2c -x2 -s2" "$aria"
echo "  the same, behind its MD5 and verified:"
printf '    %-42s %8.3f\n' "multi-part" "$mtv" "single stream" "$singlev" "aria2c -x2 -s2 --checksum" "$ariav"
echo "  1 GiB, no rate limit:"
printf '    %-42s %8.3f\n' "multi-part (join included)" "$mtu" "curl -o" "$curlu"
echo
echo "ratios"
echo "  multi-part throughput / single stream:  $speedup  (target >= 1.8: $(verdict "$speedup" ">=" 1.8))"
echo "  multi-part wall / aria2c:               $vs_aria  (target <= 1.05: $(verdict "$vs_aria" "<=" 1.05))"
echo "  multi-part wall / curl -o, 1 GiB:       $vs_curl  (target <= 1.3: $(verdict "$vs_curl" "<=" 1.3))"
echo "  verified, single stream / multi-part:   $(ratio "$singlev" "$mtv")"
echo "  verified, multi-part / aria2c:          $(ratio "$mtv" "$ariav")"
