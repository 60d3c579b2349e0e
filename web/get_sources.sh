#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The sources the web build compiles that Debian ships only as binaries for the machine: the FM
# chip (Nuked OPL3, from AdPlug) and the rate converter (libsamplerate), from Debian's own
# source packages for this machine's release, so that the page makes the sound the native
# build makes. Adds a deb-src entry for the release when there is none. Needs root or sudo.
#   web/get_sources.sh DIR     (the sources are unpacked in DIR/adplug-*, DIR/libsamplerate-*)
set -euo pipefail
dir=$1
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
mkdir -p "$dir"
if ! compgen -G "$dir/adplug-*/src/nukedopl.c" >/dev/null ||
  ! compgen -G "$dir/libsamplerate-*/src/samplerate.c" >/dev/null; then
  if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    . /etc/os-release
    as_root tee /etc/apt/sources.list.d/quavex-deb-src.sources >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    as_root apt-get update >/dev/null
  fi
  (cd "$dir" && apt-get source -qq adplug libsamplerate >/dev/null)
fi
ls -d "$dir"/adplug-*/ "$dir"/libsamplerate-*/
