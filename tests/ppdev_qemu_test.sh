#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# QUAVEX.COM in QEMU's PC (SeaBIOS, an ISA parallel port passed through to /dev/parport0), booted
# from a floppy this test makes, against quavex-sim --ppdev: what it prints and every write the
# device takes, as QEMU passes them on, are the project's emulated PC's.
#   tests/ppdev_qemu_test.sh QUAVEX-SIM QUAVEX.COM
set -u
sim=$1
com=$2
here=$(dirname "$0")
if ! command -v qemu-system-i386 >/dev/null; then
  echo "qemu-system-i386 is not installed (Debian's qemu-system-x86): QUAVEX.COM in QEMU is not run"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/support/checks.sh"

# The floppy: the boot sector, then the program from the second sector on.
as --32 -o "$work/boot.o" "$here/ppdev/dos_boot.S" &&
  ld -m elf_i386 -e start -Ttext 0x7C00 --oformat binary -o "$work/boot.bin" "$work/boot.o" || exit 1
cat "$work/boot.bin" "$com" >"$work/floppy.img"
truncate -s 1440K "$work/floppy.img"

# The emulated PC's run: its standard output, and the teletype's digits on standard error.
setsid "$sim" --dos-program "$com" --trace "$work/pc.trace" </dev/null >"$work/pc.out" 2>"$work/pc.err"

# QEMU's PC takes a port access out to the host's side, and passes a write on only when it
# changes its register (a repeated write is dropped): the program's held writes, which give the
# FM chip its busy time after an index, are gone. The device is given the time a port access
# takes QEMU instead, 2 us (2 to 8 us of the host's time each, measured).
setsid "$sim" --access-time-ns 2000 --trace "$work/qemu.trace" --report "$work/qemu.json" --ppdev -- \
  qemu-system-i386 -nodefaults -display none -machine pc -accel tcg -boot a \
  -drive "file=$work/floppy.img,if=floppy,format=raw" \
  -chardev "file,id=com1,path=$work/com1.txt" -device isa-serial,chardev=com1,iobase=0x3F8,irq=4 \
  -chardev "file,id=com2,path=$work/com2.txt" -device isa-serial,chardev=com2,iobase=0x2F8,irq=3 \
  -chardev parallel,id=lpt1,path=/dev/parport0 -device isa-parallel,chardev=lpt1,iobase=0x378,irq=7 \
  -device isa-debug-exit,iobase=0xF4,iosize=4 </dev/null >"$work/qemu.out" 2>"$work/qemu.err"
code=$?
# QEMU's debug exit ends it with 2 * the program's code + 1: code 0.
[ "$code" = 1 ] || fail "QEMU's exit status $code, expected 1 (the program's 0): $(cat "$work/qemu.err")"
[ "$(jq .violation_count "$work/qemu.json")" = 0 ] || fail "violations: $(cat "$work/qemu.err")"
cmp -s "$work/com1.txt" "$work/pc.out" || fail "printed lines differ: $(od -c "$work/com1.txt" | tail -4)"
[ "$(cat "$work/com2.txt")" = "$(head -c 4 "$work/pc.err")" ] ||
  fail "teletype: '$(cat "$work/com2.txt")', the emulated PC's '$(head -c 4 "$work/pc.err")'"

# Every write, as QEMU passes them on: the emulated PC's with each write that repeats its
# register's last value left out; QEMU's from the program's first, after the kernel's writes on
# claim and SeaBIOS's probe of the port.
writes() { sed -n 's/^\(out [0-9A-F]* [0-9A-F]*\).*/\1/p' "$1" | awk '{ if (last[$2] != $3) print; last[$2] = $3 }'; }
writes "$work/pc.trace" >"$work/pc.writes"
first=$(head -1 "$work/pc.writes")
writes "$work/qemu.trace" | sed -n "/^$first\$/,\$p" >"$work/qemu.writes"
[ "$(wc -l <"$work/pc.writes")" -gt 100000 ] || fail "the emulated PC's run is not whole"
cmp -s "$work/pc.writes" "$work/qemu.writes" ||
  fail "the writes differ: $(diff "$work/pc.writes" "$work/qemu.writes" | head -5)"
[ "$(sed -n "1,/^$first\$/p" <(writes "$work/qemu.trace") | head -n -1 | tr '\n' ' ')" = "out 37A 0C out 378 AA " ] ||
  fail "before the program: $(writes "$work/qemu.trace" | head -3 | tr '\n' ' ')"

end_checks "QUAVEX.COM in QEMU's PC: its lines and the device's writes are the emulated PC's"
