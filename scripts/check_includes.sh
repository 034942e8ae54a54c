#!/usr/bin/env bash
# The source folders form a chain; a folder may include only itself and the folders before it:
#   base, server, auth, process, then terminal and files (side by side, neither includes the
#   other), then install, then main.
# Prints every include that breaks the order and fails when there is one. tests/ and fuzz/ may
# include anything.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A rank=([base]=0 [server]=1 [auth]=2 [process]=3 [terminal]=4 [files]=4 [install]=5 [main]=6)
bad=0
while IFS= read -r hit; do
  file=${hit%%:*}
  from=$(echo "$file" | cut -d/ -f2)
  to=$(echo "$hit" | sed -n 's/.*#include "\([a-z_]*\)\/.*/\1/p')
  [[ -z $to || $from == "$to" ]] && continue
  if [[ -z ${rank[$from]+x} || -z ${rank[$to]+x} ]]; then
    echo "unknown folder: $hit"
    bad=1
  elif (( rank[$to] >= rank[$from] )); then
    echo "$from may not include $to: $hit"
    bad=1
  fi
done < <(grep -rn --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' src)
if (( bad )); then
  echo "include order broken"
  exit 1
fi
echo "include order ok"
