##
## This file is part of the Quavex demonstration program.
##
## Copyright (C) 2026 The Quavex demonstration program developers
##
## This program is free software; you can redistribute it and/or modify
## it under the terms of the GNU General Public License as published by
## the Free Software Foundation; either version 2 of the License, or
## (at your option) any later version.
##
## This program is distributed in the hope that it will be useful,
## but WITHOUT ANY WARRANTY; without even the implied warranty of
## MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the
## GNU General Public License for more details.
##
## You should have received a copy of the GNU General Public License
## along with this program; if not, see <http://www.gnu.org/licenses/>.
##
## SPDX-License-Identifier: GPL-2.0-or-later
##

'''
The Quavex sound device on a PC parallel port: its reset handshake, commands
and replies, FM register writes and status reads, and the sample blocks of
playback and recording runs, read off the port's 17 lines.

Channels are the connector's lines: D0 to D7, the control lines STROBE,
AUTOFD, INIT and SELECTIN, and the status lines ERROR, SELECT, PAPEROUT, ACK
and BUSY. The option 'levels' says how the capture shows them: 'register' for
the values as software writes and reads them (as quavex-sim --vcd writes
them), 'pins' for the voltages on the connector (STROBE, AUTOFD, SELECTIN and
BUSY are inverted by the port's hardware; the decoder inverts them back).

What the wires cannot show:
 - reads of the registers. A status value counts as read when the host
   leaves the line state it stood under, and a readiness test between two
   playback blocks shows only as a longer gap between two sample strobes;
 - control bits 4 to 7 and writes to the status register, which never reach
   the connector;
 - pauses, which are reads of the data register: they show as quiet lines.

The rate: a line state that lasts a sample or less means an access of the host
can fall between two samples. At the first one the decoder says that the rate is
too low, names a rate that would do, and decodes no further; until 16 one-write
strobes have lasted longer, nothing it decoded is shown, so the warning comes
first. A DOS PC (about 1 us an access) needs 4 MHz, a PCIe card (0.3-0.5 us)
8 MHz; 1 MHz does for a slow PC or a port driven through Linux's ppdev.

Glitches: no host's access takes less than 0.3 us, so a control line state
shorter than floor(0.3 us x rate) samples (6 at 25 MHz, 1 at 8 MHz, none below
6.67 MHz) is a glitch or an edge ringing: it is dropped, shown in the
'glitches' row with its count, and never becomes a transaction, a breach or a
mapping verdict. Below 6.67 MHz a one-sample pulse cannot be told from an
access, and the rate warning says so.
Edges that bounce for longer than that are refused with what would do (a
glitch filter on the analyser's inputs, or a higher rate where one fits),
never decoded into bytes.

A status line left out (mapped by name) is unknown, never a level: what it
alone would show is not claimed, its bits of the bytes read back show as ?,
and one note at the start says what cannot be told.

The code is in two halves: lines.py makes the capture's samples into the line
changes the host made (the conditioning), protocol.py makes the device's
transactions of them.

A capture begun inside an exchange: until a reset or a command shows where the
device stands, the decoder claims no breach and says once that it joined
mid-way. One that ends inside a run says that the run (and its last block) are
open. An FM register value strobed before the chip's 3.35 us index time is shown
as the write it is, marked too early for the chip.

Traps outside the decoder: sigrok-cli maps channels by position unless every one
is given by name (a partial -P mapping fills the rest by position, and a capture
without a status line then shifts the later ones: caught as mis-mapped); a VCD
must have one 1-bit wire per line (an 8-bit vector for the data is dropped by
the VCD reader) and a $timescale (without one there is no sample rate, and the
decoder says so in one line); a CSV needs one row per sample, not per change
(-I csv:samplerate=N, and start_line=2 to read back sigrok's own CSV export);
24 MHz cannot be made from a 1 ns VCD with downsample (use 25).

Binary output classes: 'samples' (every sample byte of every run, in order),
'played' (those sent in playback runs), 'recorded' (those read in recording
runs).

The Python output is described in pd.py. docs/decoder.md tells more.
'''

from .pd import Decoder

__all__ = ['Decoder']
