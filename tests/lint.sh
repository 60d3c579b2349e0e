#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Lint: shellcheck (warnings and errors) on every shell script, pyflakes3 on the Python, Debian's
# eslint on the page's JavaScript (.eslintrc.json), clang-format (.clang-format) on the C++, and
# with a build tree, clang-tidy's checks (.clang-tidy) on the C++ it compiles for the host. Each tool's findings are shown whole; the
# script fails if any tool finds anything. It writes nothing in the tree.
#   tests/lint.sh [--jobs N] [BUILD-DIR]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
root=$PWD
jobs=$(nproc)
if [ "${1-}" = --jobs ]; then jobs=$2; shift 2; fi
build=${1-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
said=()

# The tree's files, committed or not (but those .gitignore leaves out), one a line.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files --cached --others --exclude-standard -z | xargs -0 -r ls -d 2>/dev/null >"$work/files"
else
  find . -path ./.git -prune -o -path './build*' -prune -o -type f -print | sed 's|^\./||' >"$work/files"
fi
first_line() { head -n 1 "$1" 2>/dev/null | tr -d '\0'; }
shell_scripts=() python=() javascript=() cxx=()
while IFS= read -r file; do
  case $file in
    *.cpp | *.h) cxx+=("$file"); continue ;;
    *.sh) shell_scripts+=("$file"); continue ;;
    *.py) python+=("$file"); continue ;;
    # The page's scripts; the .mjs programs under node (tests, benchmarks) wait at their top
    # level, which Debian 12's eslint cannot parse.
    *.js) javascript+=("$file"); continue ;;
  esac
  case $(first_line "$file") in
    '#!'*/sh | '#!'*/bash | '#!'*'env bash') shell_scripts+=("$file") ;;
    '#!'*python3*) python+=("$file") ;;
    *) head -n 3 "$file" 2>/dev/null | grep -q '^# shellcheck shell=' && shell_scripts+=("$file") ;;
  esac
done <"$work/files"

# check NAME COUNT COMMAND...: runs COMMAND, shows what it printed, and counts it failed when it
# exits non-zero or prints anything.
check() {
  local name=$1 count=$2
  shift 2
  if "$@" >"$work/out" 2>&1 && [ ! -s "$work/out" ]; then
    said+=("$name: $count clean")
  else
    cat "$work/out"
    said+=("$name: $count, FINDINGS above")
    failed=$((failed + 1))
  fi
}

check shellcheck "${#shell_scripts[@]} scripts" shellcheck -S warning "${shell_scripts[@]}"
check pyflakes3 "${#python[@]} files" pyflakes3 "${python[@]}"
# Debian's eslint finds its modules through the system's node path, which a node from elsewhere
# does not search; the plain formatter needs no colour library.
check eslint "${#javascript[@]} files" \
  env NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs" eslint -f unix "${javascript[@]}"
check clang-format "${#cxx[@]} files" clang-format --dry-run --Werror "${cxx[@]}"

if [ -n "$build" ]; then
  # The host's compilations only (not the DOS build's 16-bit ones, whose options clang has not),
  # less the few options of GCC's own that clang does not know, and not the generated files;
  # without the build's warnings as errors: clang's own warnings differ from GCC's, and the
  # lint's findings are its checks.
  jq --arg root "$root" '[.[]
      | select(.command | test(" -m16 ") | not)
      | select(.file | startswith($root + "/build") | not)
      | .command |= gsub(" -f(no-)?(fat-)?lto(-objects|=auto)| -fno-tree-loop-distribute-patterns| -Werror(?= )"; "")]' \
    "$build/compile_commands.json" >"$work/compile_commands.json" || exit 2
  units=$(jq length "$work/compile_commands.json")
  # run-clang-tidy prints each command it ran; the findings are the lines after them.
  tidy() {
    run-clang-tidy -j "$jobs" -quiet -p "$work" -header-filter="^$root/" 2>&1 |
      sed 's/\x1b\[[0-9;]*m//g' >"$work/tidy"
    local status=${PIPESTATUS[0]}
    grep -v '^clang-tidy-[0-9]* \|^[0-9]* warnings\? generated\.\|^Suppressed [0-9]* warnings\|^Use -header-filter\|^Enabled checks:\|^ *$' "$work/tidy"
    return "$status"
  }
  check clang-tidy "$units files" tidy
fi

printf '%s\n' "${said[@]}"
[ "$failed" -eq 0 ]
