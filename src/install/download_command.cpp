#include "install/download_command.h"

namespace corvane {

namespace {

// Command substitution drops trailing line feeds, so each tool's output is taken with an "x"
// after it and the line end and "x" are cut off by hand: a file name may end in a line feed.
// CDPATH is cleared for cd, which would otherwise search it and print the directory it found.
constexpr std::string_view script = R"sh(#!/bin/sh
# download FILE [NAME]: makes the web terminal's page download FILE (offered as NAME). Prints an
# escape sequence that the page hides and acts on; it never talks to the server itself.
set -eu

if [ "$(id -u)" -eq 0 ]; then
  printf '%s\n' 'download: root is not supported; run as the web terminal login user' >&2
  exit 1
fi
if [ "$#" -lt 1 ]; then
  printf '%s\n' 'usage: download <file> [name]' >&2
  exit 2
fi

file=$1
name=${2:-}
if [ -z "$name" ]; then
  name=$(basename -- "$file" && printf x)
  name=${name%?x}
fi

if [ ! -f "$file" ]; then
  printf 'download: not a regular file: %s\n' "$file" >&2
  exit 1
fi
if ! head -c 0 -- "$file" >/dev/null 2>&1; then
  printf 'download: permission denied: %s\n' "$file" >&2
  exit 1
fi

if command -v realpath >/dev/null 2>&1; then
  path=$(realpath -- "$file" && printf x)
  path=${path%?x}
else
  dir=$(dirname -- "$file" && printf x)
  dir=${dir%?x}
  path=$(CDPATH='' cd -P -- "$dir" && pwd -P && printf x)
  path=${path%?x}
  case $path in
    */) ;;
    *) path=$path/ ;;
  esac
  base=$(basename -- "$file" && printf x)
  path=$path${base%?x}
fi

if command -v base64 >/dev/null 2>&1; then
  path=$(printf '%s' "$path" | base64)
  path=$(printf '%s' "$path" | tr -d '\n')
  name=$(printf '%s' "$name" | base64)
  name=$(printf '%s' "$name" | tr -d '\n')
  params="path_b64=$path,name_b64=$name"
else
  # Unencoded, a control character (ESC, BEL, a line end) would end the sequence early or start
  # another one on the user's own terminal: such a name or path is refused.
  refuse_controls() {
    rest=$(printf '%s' "$2" | tr -d '\040-\176\200-\377' && printf x)
    if [ "$rest" != x ]; then
      printf 'download: the file %s holds control characters, which only the base64 form can carry; base64 was not found\n' "$1" >&2
      exit 1
    fi
  }
  refuse_controls name "$name"
  refuse_controls path "$path"
  params="path=$path,name=$name"
fi

if [ -n "${TMUX:-}" ]; then
  printf '\033Ptmux;\033\033]FILE;download:%s\007\033\\' "$params"
else
  printf '\033]FILE;download:%s\007' "$params"
fi
)sh";

}  // namespace

std::string_view downloadCommandScript() { return script; }

}  // namespace corvane
