#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package: built from the build tree, checked by lintian, installed with apt-get as a
# user's machine would, and the installed programs, manual pages and files used for real.
# Needs a built tree, and root or sudo (it installs the package).
#   tests/package_test.sh BUILD-DIR
set -euo pipefail
build=$1
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The package of this build's version, not one an earlier build left beside it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
(cd "$build" && cpack -G DEB >/dev/null)
package=$(realpath "$build/quavex_${version}_$(dpkg --print-architecture).deb")
echo "package: $package"
dpkg-deb --contents "$package" | awk '{ print $6 }'
# Every lintian tag fails, to the pedantic ones, but those explained in the package's overrides.
[ "$(id -u)" -ne 0 ] ||
  echo "lintian, run as root (as in CI), says it is not recommended: here it only reads the package"
lintian --pedantic --display-info --tag-display-limit 0 --fail-on error,warning,info,pedantic "$package"

as_root apt-get install -y --no-install-recommends --reinstall "$package" >/dev/null
for file in /usr/bin/quavex-demo /usr/bin/quavex-sim /usr/share/quavex/QUAVEX.COM \
  /usr/share/man/man1/quavex-sim.1.gz /usr/share/man/man1/quavex-demo.1.gz \
  /usr/share/bash-completion/completions/quavex-sim \
  /usr/share/bash-completion/completions/quavex-demo /usr/share/doc/quavex/copyright \
  /usr/share/libsigrokdecode/decoders/quavex/pd.py \
  /usr/share/libsigrokdecode/decoders/quavex/lines.py \
  /usr/share/libsigrokdecode/decoders/quavex/protocol.py; do
  [ -e "$file" ] || { echo "not installed: $file"; exit 1; }
done
# The installed quavex-sim: a whole run to a WAV file, and QUAVEX.COM from where it is installed.
(cd "$work" && setsid quavex-sim --wav run.wav </dev/null >run.out 2>run.err)
grep -q ' 0 violations$' "$work/run.err"
[ "$(head -c 4 "$work/run.wav")" = RIFF ]
(cd "$work" && setsid quavex-sim --dos-program /usr/share/quavex/QUAVEX.COM --no-device </dev/null >dos.out 2>/dev/null)
grep -q 'Quavex not detected!' "$work/dos.out"
# A command on the device's port, through the stand-in installed in the package's own folder.
standin=$(dpkg -L quavex | grep "^/usr/lib/.*/quavex/libquavex-ppdev.so$")
[ -e "$standin" ] || { echo "not installed: $standin"; exit 1; }
(cd "$work" && setsid quavex-sim --ppdev -- python3 -c 'import os
os.open("/dev/parport0", os.O_RDWR)
print(os.path.realpath(os.environ["LD_PRELOAD"].split(":")[0]))' </dev/null >ppdev.out 2>ppdev.err)
[ "$(cat "$work/ppdev.out")" = "$(realpath "$standin")" ] || { echo "--ppdev preloads $(cat "$work/ppdev.out")"; exit 1; }
! grep -q 'never' "$work/ppdev.err" || { echo "--ppdev: $(cat "$work/ppdev.err")"; exit 1; }
# The programs are built with Debian's hardening: stack protector, fortified calls, full RELRO.
# (Read whole first: grep -q would close the pipe on readelf.)
for program in /usr/bin/quavex-sim /usr/bin/quavex-demo; do
  dynamic=$(readelf -d "$program")
  symbols=$(readelf -s --wide "$program")
  grep -q 'BIND_NOW' <<<"$dynamic" || { echo "$program: no BIND_NOW"; exit 1; }
  grep -q '__stack_chk_fail' <<<"$symbols" || { echo "$program: no stack protector"; exit 1; }
  grep -q '_chk@' <<<"$symbols" || { echo "$program: nothing fortified"; exit 1; }
done
# The manual pages, as installed and by name, without warnings.
for page in quavex-sim quavex-demo; do
  warnings=$(MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$page(1): $warnings"; exit 1; }
  MANWIDTH=80 man "$page" | grep -q 'EXIT STATUS'
done
man -l /usr/share/man/man1/quavex-sim.1.gz | grep -q -- '--dos-program'
# The installed decoder, found by sigrok with no setting.
if command -v sigrok-cli >/dev/null; then
  (cd "$work" && setsid quavex-sim --vcd run.vcd </dev/null >/dev/null 2>&1)
  env -u SIGROKDECODE_DIR sigrok-cli -I vcd:downsample=250 -i "$work/run.vcd" \
    -P quavex -A quavex=transactions >"$work/decoded.txt"
  grep -q 'Reset: answer 5Ah, the identification' "$work/decoded.txt"
fi
# The completion offers the options.
bash -c 'source /usr/share/bash-completion/bash_completion 2>/dev/null || true
  source /usr/share/bash-completion/completions/quavex-sim
  COMP_WORDS=(quavex-sim --no-d); COMP_CWORD=1; COMP_LINE="quavex-sim --no-d"; COMP_POINT=${#COMP_LINE}
  _quavex_sim quavex-sim --no-d quavex-sim; [ "${COMPREPLY[*]}" = --no-device ]'
bash -c 'source /usr/share/bash-completion/bash_completion 2>/dev/null || true
  source /usr/share/bash-completion/completions/quavex-demo
  COMP_WORDS=(quavex-demo --li); COMP_CWORD=1; COMP_LINE="quavex-demo --li"; COMP_POINT=${#COMP_LINE}
  _quavex_demo quavex-demo --li quavex-demo; [ "${COMPREPLY[*]}" = --list-ports ]'
as_root apt-get remove -y quavex >/dev/null
echo "the package builds, passes lintian, installs and works"
