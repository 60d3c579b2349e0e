#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""A process that holds /dev/parport0 for a test that kills it, or quavex-sim, at a chosen
place. It claims the port, says "ready PID" and then, by its argument:
  poll   reads the status register without end
  write  writes the data register without end, a new value each time (each a trace line)
  pause  waits for SIGUSR1 between two accesses, then makes one more, says "accessed" and ends
Once the port fails it says "lost ERRNO" and ends with 1."""
import errno
import fcntl
import os
import signal
import sys

PPCLAIM, PPRSTATUS, PPWDATA = 0x708B, 0x80017081, 0x40017086

fd = os.open("/dev/parport0", os.O_RDWR)
fcntl.ioctl(fd, PPCLAIM)
signal.signal(signal.SIGUSR1, lambda *_: None)


def say(*words):
    """One line in one write: the processes of a command share its standard output."""
    os.write(1, (" ".join(str(word) for word in words) + "\n").encode())


say("ready", os.getpid())
try:
    if sys.argv[1] == "pause":
        fcntl.ioctl(fd, PPRSTATUS, b"\0")
        signal.pause()
        fcntl.ioctl(fd, PPRSTATUS, b"\0")
        say("accessed")
        sys.exit(0)
    value = 0
    while True:
        if sys.argv[1] == "write":
            fcntl.ioctl(fd, PPWDATA, bytes([value & 0xFF]))
            value += 1
        else:
            fcntl.ioctl(fd, PPRSTATUS, b"\0")
except OSError as error:
    say("lost", errno.errorcode[error.errno])
    sys.exit(1)
