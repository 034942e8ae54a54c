#!/usr/bin/env bash
# Logins per second for a right and a wrong password against a throw-away local account, beside
# the same PAM checks called directly in a loop in the same run (one of each in turn); reports
# what the server adds per login beyond PAM, in wall time and in CPU time, and the server's own
# path alone (a login for a name with no account, which never reaches PAM). The PAM service is
# pam_unix with nodelay, so that a wrong password is not padded by the 2 s failure delay.
# Usage (as root): bench/login_bench.sh [build/corvane] [iterations]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/corvane}
iterations=${2:-100}
tag=$(head -c3 /dev/urandom | od -An -tx1 | tr -d ' \n')
user=cvb$tag
service=corvane-bench-$tag
password=pw-$tag-$RANDOM
port=48911
work=$(mktemp -d)
cleanup() {
  [ -n "${spid:-}" ] && kill "$spid" 2>/dev/null && wait "$spid" 2>/dev/null || true
  userdel -r -f "$user" 2>/dev/null || true
  rm -f "/etc/pam.d/$service"
  rm -rf "$work"
}
trap cleanup EXIT

printf 'auth required pam_unix.so nodelay\naccount required pam_unix.so\n' > "/etc/pam.d/$service"
useradd -m "$user"
echo "$user:$password" | chpasswd
g++ -std=c++20 -O2 -o "$work/login_bench" bench/login_bench.cpp -lpam

(cd "$work" && exec env -i PATH="$PATH" PORT=$port PAM_SERVICE="$service" JWT_SECRET="$(printf '%064d' 0)" "$OLDPWD/$bin" 2>"$work/server.log") &
spid=$!
until (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; do sleep 0.01; done

echo "password hash: $(getent shadow "$user" | cut -d: -f2 | cut -d'$' -f2)  load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$work/login_bench" $port $spid "$service" "$user" "$password" "$iterations" || { echo "server log:"; tail -5 "$work/server.log"; exit 1; }
