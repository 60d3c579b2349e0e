#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""A program of someone's own that drives the Quavex through ppdev, as the kernel documents it,
with nothing of the project's: the reset handshake, the version, one FM register write and one
sample block played. It prints what it found, one line each, for the test to compare with what
the device saw."""
import errno
import fcntl
import os
import struct
import sys

PPCLAIM, PPRELEASE, PPEXCL = 0x708B, 0x708C, 0x708F
PPRSTATUS, PPRCONTROL, PPWCONTROL = 0x80017081, 0x80017083, 0x40017084
PPWDATA, PPFCONTROL, PPNEGOT = 0x40017086, 0x4002708E, 0x40047091

RESET, IDLE, READ, READ_AUTOFD = 0x0F, 0x05, 0x04, 0x06
COMMAND_STROBE, DATA_STROBE = 0x0D, 0x07
FM_REST, FM_INDEX_STROBE, FM_VALUE_STROBE = 0x01, 0x09, 0x03
BUSY, BLOCK_READY, BYTE_READY = 0x80, 0x10, 0x08
VERSION, PLAY, STOP, START = 0x11, 0x42, 0x10, 0x5A
POLLS = 100000

fd = os.open("/dev/parport0", os.O_RDWR)
fcntl.ioctl(fd, PPEXCL)
fcntl.ioctl(fd, PPCLAIM)


def status():
    return fcntl.ioctl(fd, PPRSTATUS, b"\0")[0]


def control(value, times=2):
    for _ in range(times):
        fcntl.ioctl(fd, PPWCONTROL, bytes([value]))


def data(value):
    fcntl.ioctl(fd, PPWDATA, bytes([value]))


def wait(bit, clear):
    """Polls until the status bit is clear (or set); the polls it took, or None."""
    for polls in range(1, POLLS + 1):
        if bool(status() & bit) != clear:
            return polls
    return None


def nibbles(high, low):
    return (high & 0xF0) | (low >> 4)


def send(byte):
    control(IDLE)
    data(byte)
    if wait(BUSY, True) is None:
        return False
    control(COMMAND_STROBE, 1)
    control(IDLE)
    return True


def reply():
    control(READ)
    if wait(BYTE_READY, False) is None:
        return None
    control(READ_AUTOFD, 1)
    high = status()
    control(READ)
    low = status()
    control(IDLE, 1)
    return nibbles(high, low)


def reset():
    data(0xFF)
    control(RESET, 16)
    control(IDLE, 16)
    control(READ)
    if wait(BYTE_READY, False) is None:
        return None
    first = status()
    control(READ_AUTOFD, 1)
    second = status()
    control(READ)
    control(IDLE)
    return nibbles(first, second)


def show(name, value):
    print(name, value, flush=True)


# The port's own behaviour first: the control register reads back its lines, a frob changes only
# the masked ones, and a negotiation is refused as a PC-style port refuses it.
control(IDLE)
fcntl.ioctl(fd, PPFCONTROL, struct.pack("BB", 0x01, 0x00))
show("control", "%02X" % fcntl.ioctl(fd, PPRCONTROL, b"\0")[0])
control(IDLE)
try:
    fcntl.ioctl(fd, PPNEGOT, struct.pack("i", 1))
    show("negotiation", "taken")
except OSError as error:
    show("negotiation", "refused" if error.errno == errno.EIO else errno.errorcode[error.errno])

found = reset()
show("id", "none" if found is None else "%02X" % found)
if found != 0x5A:
    sys.exit(0)

version = None
if send(VERSION):
    first, second = reply(), reply()
    if first is not None and second is not None:
        version = "%02X%02X" % (first, second)
show("version", version or "none")

control(FM_REST)
polls = wait(BUSY, True)
if polls is None:
    show("fm", "busy")
else:
    data(0x20)
    control(FM_INDEX_STROBE, 1)
    control(FM_REST)
    data(0x21)
    control(FM_VALUE_STROBE, 1)
    control(FM_REST)
    control(IDLE, 1)
    show("fm", "written")

if not (send(PLAY) and send(START)):
    show("block", "busy")
    sys.exit(0)
control(IDLE, 1)
for sample in range(256):
    data(0x80 + (sample % 32) - 16)
    control(DATA_STROBE, 1)
    control(IDLE)
control(IDLE)
ready = wait(BLOCK_READY, False)
show("block", "never ready" if ready is None else "taken")
send(STOP)
fcntl.ioctl(fd, PPRELEASE)
os.close(fd)
