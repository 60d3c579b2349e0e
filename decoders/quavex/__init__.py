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

Binary output classes: 'samples' (every sample byte of every run, in order),
'played' (those sent in playback runs), 'recorded' (those read in recording
runs).

The Python output is described in pd.py.
'''

from .pd import Decoder
