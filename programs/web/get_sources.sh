#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The sources the web build compiles that Debian ships only as binaries for the machine: the FM
# chip (Nuked OPL3, from AdPlug) and the rate converter (libsamplerate), from Debian's own
# source packages for this machine's release, so that the page makes the sound the native
# build makes. apt-get fetches them through a package list of the script's own, kept in
# DIR/apt: the machine's package sources are not changed, and neither root nor a deb-src entry
# is needed (only the network, and apt's keyring for Debian).
#   programs/web/get_sources.sh DIR   (the sources are unpacked in DIR/adplug-*, DIR/libsamplerate-*)
set -euo pipefail
dir=$(realpath -m "$1")
if compgen -G "$dir/adplug-*/src/nukedopl.c" >/dev/null &&
  compgen -G "$dir/libsamplerate-*/src/samplerate.c" >/dev/null; then
  echo "the sources are in $dir already"
else
  . /etc/os-release
  apt=$dir/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
  cat >"$apt/debian.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  # Run as root, apt would hand its downloads to its own unprivileged user, which may not enter
  # DIR; these are the caller's own files, fetched as the caller.
  options=(-o "Dir::Etc::SourceList=$apt/debian.sources" -o Dir::Etc::SourceParts=/nonexistent
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o Debug::NoLocking=true
    -o APT::Sandbox::User="$(id -un)")
  echo "fetching AdPlug's and libsamplerate's sources for Debian $VERSION_CODENAME from deb.debian.org"
  echo "  through a package list of this script's own ($apt); the machine's is not changed"
  apt-get "${options[@]}" -qq update
  (cd "$dir" && apt-get "${options[@]}" -qq source adplug libsamplerate >/dev/null)
fi
ls -d "$dir"/adplug-*/ "$dir"/libsamplerate-*/
