# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=bash
# Sourced by the shell tests that make many checks: fail says what failed and counts it, and
# end_checks ends the test with how many failed, or with its line of success.
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
end_checks() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
  fi
  echo "$1"
}
