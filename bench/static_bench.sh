#!/usr/bin/env bash
# Static files: requests per second of corvane against nginx serving the same bytes on loopback,
# with wrk and keep-alive, in interleaved rounds; also start-up time to listening and CPU used
# while idle. Usage (as root): bench/static_bench.sh [build/corvane] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/corvane}
rounds=${2:-5}
command -v wrk >/dev/null && command -v nginx >/dev/null || apt-get install -y -q wrk nginx-light >/dev/null
work=$(mktemp -d)
trap 'kill $cpid $npid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

cp public/sw.js public/icon-512.png "$work/"
mkdir -p "$work/logs"
cat > "$work/nginx.conf" <<NGINX
daemon off;
worker_processes 2;
error_log $work/logs/error.log;
pid $work/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  types { text/javascript js; image/png png; }
  server { listen 127.0.0.1:48901; root $work; }
}
NGINX
nginx -p "$work" -c "$work/nginx.conf" & npid=$!

PORT=48902 JWT_SECRET=$(printf "%064d" 0) "$bin" 2>/dev/null & cpid=$!
until (exec 3<>/dev/tcp/127.0.0.1/48902) 2>/dev/null; do sleep 0.01; done
sleep 0.5

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
rate() { wrk -t2 -c32 -d5s "$1" | awk '/Requests\/sec/ {print $2}'; }

for file in sw.js icon-512.png; do
  c=(); n=()
  for r in $(seq "$rounds"); do
    c+=($(rate "http://127.0.0.1:48902/$file"))
    n+=($(rate "http://127.0.0.1:48901/$file"))
  done
  mc=$(median "${c[@]}"); mn=$(median "${n[@]}")
  printf '%-14s corvane %10.0f req/s   nginx %10.0f req/s   ratio %.2f   (medians of %d rounds)\n' \
    "$file" "$mc" "$mn" "$(echo "$mc / $mn" | bc -l)" "$rounds"
done

python3 bench/startup_time.py "$bin" 11
t0=$(awk '{print $14+$15}' /proc/$cpid/stat); sleep 5; t1=$(awk '{print $14+$15}' /proc/$cpid/stat)
echo "CPU ticks used in 5 s idle: $((t1 - t0))"
