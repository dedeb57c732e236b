#!/usr/bin/env bash
# The download engine against reference tools, on loopback:
#   1. tx-download with the single-stream downloader (type 1) against `curl -o`, both
#      fetching a 1 GiB file from nginx on 127.0.0.1; runs alternate. Wall time, CPU
#      time and peak memory come from /usr/bin/time -v. Without nginx, a small
#      sendfile server (bench/sendfile_server.py) stands in, and the output says so.
#   2. Utils::GetFileMd5 (bench/md5_bench) against md5sum on the same file; runs
#      alternate.
# Medians of each and their ratios are printed. Targets: tx-download at most 1.05 x
# curl's wall time and at most 20 MiB peak memory; GetFileMd5 at most 1.1 x md5sum.
#
# Usage: bench/download_bench.sh [RUNS]        (default 5 runs of each)
# Needs: scripts/setup bench (nginx, time), or python3 in nginx's place; a built tree
# in build/ (made when missing); about 3 GiB free under ${TMPDIR:-/tmp}.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

[ -x /usr/bin/time ] || { echo "/usr/bin/time missing: bash scripts/setup bench" >&2; exit 2; }
nginx_bin=$(command -v nginx || { [ -x /usr/sbin/nginx ] && echo /usr/sbin/nginx; } || true)
if [ -z "$nginx_bin" ]; then
  command -v python3 >/dev/null || { echo "neither nginx nor python3: bash scripts/setup bench" >&2; exit 2; }
  echo "nginx missing (bash scripts/setup bench installs it): bench/sendfile_server.py serves the file" >&2
fi

[ -f build/build.ninja ] || bash scripts/build normal
cmake --build build --target tx-download md5_bench >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/download-bench-XXXXXX")
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The package: 1 GiB of random bytes, published in a folder named like a version (no
# digest in the URL), so that both clients do the same work: the transfer alone.
mkdir -p "$work/www/files/v1" "$work/out" "$work/tmp"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/www/files/v1/package.exe"
chmod -R a+rX "$work"

if [ -n "$nginx_bin" ]; then
server_name=nginx
port=""
for candidate in $(seq 18480 18580); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "no free port" >&2; exit 1; }

cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
EOF
"$nginx_bin" -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
else
server_name="sendfile_server.py (nginx missing)"
python3 bench/sendfile_server.py "$work/www" >"$work/port" 2>"$work/error.log" &
nginx_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")
fi
url="http://127.0.0.1:$port/files/v1/package.exe"
for _ in $(seq 100); do curl -sfI "$url" >/dev/null 2>&1 && break; sleep 0.05; done
curl -sfI "$url" >/dev/null || { echo "nginx did not start:" >&2; cat "$work/error.log" >&2; exit 1; }

# measure NAME COMMAND...: runs the command under /usr/bin/time -v and appends
# "seconds kib cpu_seconds" to $work/NAME.
measure() {
  local name=$1
  shift
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1 || { echo "$name failed" >&2; exit 1; }
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, part, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + part[i] }
    /Maximum resident set size/ { kib = $2 }
    /User time \(seconds\)|System time \(seconds\)/ { cpu += $2 }
    END { printf "%.3f %d %.3f\n", s, kib, cpu }' "$work/time.txt" >>"$work/$name"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_of() { awk -v c="$2" '{ print $c }' "$work/$1"; }

# One warm-up of each so that the file sits in the page cache for every measured run.
curl -sf -o "$work/out/warm" "$url"; rm -f "$work/out/warm"
build/tools/tx-download "$url" "$work/out/warm" >/dev/null; rm -f "$work/out/warm"

for run in $(seq "$runs"); do
  measure curl curl -sf -o "$work/out/curl.exe" "$url"
  rm -f "$work/out/curl.exe"
  measure txdownload build/tools/tx-download "$url" "$work/out/__Package_Quillmark.exe"
  rm -f "$work/out/__Package_Quillmark.exe"
  echo "download run $run of $runs done" >&2
done

package="$work/www/files/v1/package.exe"
for run in $(seq "$runs"); do
  measure md5sum md5sum "$package"
  measure getfilemd5 build/bench/md5_bench "$package"
done
[ "$(build/bench/md5_bench "$package" | cut -d' ' -f1)" = "$(md5sum "$package" | cut -d' ' -f1)" ] ||
  { echo "md5_bench and md5sum disagree" >&2; exit 1; }

curl_s=$(column_of curl 1 | median)
tx_s=$(column_of txdownload 1 | median)
tx_kib=$(column_of txdownload 2 | sort -n | tail -n 1)
curl_kib=$(column_of curl 2 | sort -n | tail -n 1)
curl_cpu=$(column_of curl 3 | median)
tx_cpu=$(column_of txdownload 3 | median)
md5sum_s=$(column_of md5sum 1 | median)
ours_s=$(column_of getfilemd5 1 | median)

awk -v runs="$runs" -v curl_s="$curl_s" -v tx_s="$tx_s" -v tx_kib="$tx_kib" -v curl_kib="$curl_kib" \
    -v curl_cpu="$curl_cpu" -v tx_cpu="$tx_cpu" -v server="$server_name" \
    -v md5sum_s="$md5sum_s" -v ours_s="$ours_s" 'BEGIN {
  verdict = "target met"
  printf "1 GiB from %s on loopback, %d alternating runs each, medians\n", server, runs
  printf "  curl -o                      %7.3f s   cpu %6.3f s   peak %6.1f MiB\n", curl_s, curl_cpu, curl_kib / 1024
  printf "  tx-download --type 1         %7.3f s   cpu %6.3f s   peak %6.1f MiB\n", tx_s, tx_cpu, tx_kib / 1024
  printf "  cpu time ratio %.3f\n", tx_cpu / curl_cpu
  r = tx_s / curl_s
  printf "  wall time ratio %.3f (target <= 1.05): %s\n", r, r <= 1.05 ? verdict : "TARGET MISSED"
  printf "  peak memory %.1f MiB (target <= 20 MiB): %s\n", tx_kib / 1024, tx_kib <= 20 * 1024 ? verdict : "TARGET MISSED"
  printf "MD5 of the same file\n"
  printf "  md5sum                       %7.3f s\n", md5sum_s
  printf "  Utils::GetFileMd5            %7.3f s\n", ours_s
  r = ours_s / md5sum_s
  printf "  wall time ratio %.3f (target <= 1.1): %s\n", r, r <= 1.1 ? verdict : "TARGET MISSED"
}'
