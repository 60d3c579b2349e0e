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
Python output, one list per transaction:
 ['RESET', answer]            answer byte, or None when none came
 ['COMMAND', [byte, taken]]   taken is False when the device was busy
 ['REPLY', byte]
 ['FM_WRITE', [index, value]]
 ['FM_STATUS', byte]
 ['BLOCK', [direction, bytes]]  direction 'sent' or 'read'
 ['RUN', [kind, byte_count, block_count]]  kind 'playback' or 'recording'
 ['PAUSE', seconds]
 ['WARNING', text]            protocol breaches, and a mis-mapping said once
A byte read back off the status lines (answer, REPLY, FM_STATUS) is a text of its bits, with ?
for those on lines not in the capture, where any is unknown ('0?01 1?10b'); a reset answered
without any status line known gives that text too ('???? ????b').
'''

import atexit
import sys

import sigrokdecode as srd

from .lines import (HOST_ACCESS_MIN_S, CONTROL_INVERTED, STATUS_INVERTED, EndOfCapture, Lines)
from .protocol import (FLOATING, NO_SAMPLERATE, STATUS_FIRST_CH, CHANNEL_NAMES,
    missing_note, Ann, Run, Protocol)

# Decoders started on a capture whose samples never came (a header alone): libsigrokdecode then
# never calls decode(), so only the end of the program is left to say so, on standard error.
STARTED = []

def say_never_decoded():
    if any(decoding == [False] for decoding in STARTED):
        sys.stderr.write('quavex: the capture holds no samples (a header alone): nothing '
                         'decoded\n')

atexit.register(say_never_decoded)

class Decoder(Lines, Protocol, srd.Decoder):
    api_version = 3
    id = 'quavex'
    name = 'Quavex'
    longname = 'Quavex parallel-port sound device'
    desc = 'Transactions of the Quavex FM and PCM sound device on a PC parallel port.'
    license = 'gplv2+'
    inputs = ['logic']
    outputs = ['quavex']
    tags = ['PC', 'Audio']
    channels = tuple(
        [{'id': 'd%d' % i, 'name': 'D%d' % i, 'desc': 'Data line %d (pin %d)' % (i, i + 2)}
         for i in range(8)] + [
        {'id': 'strobe', 'name': 'STROBE', 'desc': 'Control bit 0 (pin 1)'},
        {'id': 'autofd', 'name': 'AUTOFD', 'desc': 'Control bit 1 (pin 14)'},
        {'id': 'init', 'name': 'INIT', 'desc': 'Control bit 2 (pin 16)'},
        {'id': 'selectin', 'name': 'SELECTIN', 'desc': 'Control bit 3 (pin 17)'},
    ])
    # Each status line can be left out, at the cost MISSING_COST says.
    optional_channels = (
        {'id': 'error', 'name': 'ERROR', 'desc': 'Status bit 3 (pin 15): reply ready'},
        {'id': 'select', 'name': 'SELECT', 'desc': 'Status bit 4 (pin 13): block ready'},
        {'id': 'paperout', 'name': 'PAPEROUT', 'desc': 'Status bit 5 (pin 12)'},
        {'id': 'ack', 'name': 'ACK', 'desc': 'Status bit 6 (pin 10)'},
        {'id': 'busy', 'name': 'BUSY', 'desc': 'Status bit 7 (pin 11): busy'},
    )
    options = (
        {'id': 'levels', 'desc': 'The capture shows',
         'default': 'register', 'values': ('register', 'pins')},
        {'id': 'quiet_ms', 'desc': 'Shortest quiet stretch shown as a pause or wait (ms)',
         'default': 10.0},
    )
    annotations = (
        ('line', 'Line state'),
        ('reset', 'Reset handshake'),
        ('command', 'Command byte'),
        ('reply', 'Reply byte'),
        ('fm-write', 'FM register write'),
        ('fm-status', 'FM status read'),
        ('block', 'Sample block'),
        ('pause', 'Pause'),
        ('wait', 'Wait on the device'),
        ('sample', 'Sample byte'),
        ('run', 'Playback or recording run'),
        ('warning', 'Protocol breach'),
        ('note', 'What the decoder cannot see'),
        ('glitch', 'Glitch dropped'),
    )
    annotation_rows = (
        ('lines', 'Line states', (Ann.LINE,)),
        ('transactions', 'Transactions',
         (Ann.RESET, Ann.COMMAND, Ann.REPLY, Ann.FM_WRITE, Ann.FM_STATUS,
          Ann.BLOCK, Ann.PAUSE, Ann.WAIT)),
        ('samples', 'Sample bytes', (Ann.SAMPLE,)),
        ('runs', 'Runs', (Ann.RUN,)),
        ('warnings', 'Warnings', (Ann.WARNING, Ann.NOTE)),
        ('glitches', 'Glitches', (Ann.GLITCH,)),
    )
    binary = (
        ('samples', 'Sample bytes of every run'),
        ('played', 'Sample bytes of playback runs'),
        ('recorded', 'Sample bytes of recording runs'),
    )

    def __init__(self):
        self.decoding = []
        self.reset()

    def reset(self):
        self.samplerate = None
        self.seen_pins = {}  # lines(): the values each pattern of the pins shows
        # Lines as last seen, and since when the control lines have held.
        self.data = 0
        self.control = 0
        self.status = 0
        self.status_control = None  # the line state the status was last seen under
        self.control_since = 0
        self.last_change = 0
        self.floating = False
        self.known = FLOATING
        self.byte_known = 0xFF
        self.floating_pattern = FLOATING
        self.read_ready = False
        # The device as the lines show it.
        self.identifying = False
        self.reset_start = None
        self.answer_high = None
        self.reply_left = 0
        self.reply_nibbles = 0
        self.reply_high = 0
        self.reply_low = 0
        self.reply_start = 0
        self.pending_run = Run.NONE
        self.run = Run.NONE
        self.run_start = 0
        self.run_bytes = 0
        self.run_blocks = 0
        self.block_granted = False
        self.block_bytes = []
        self.block_start = 0
        self.last_strobe = None
        self.record_high = None
        self.record_start = 0
        self.fm_index = 0
        self.fm_index_seen = False
        self.fm_index_busy_until = -1
        self.fm_index_start = 0
        self.fm_read_first = None
        self.fm_read_start = 0
        # Whether the channels are where the decoder takes them to be.
        self.have = [True] * len(CHANNEL_NAMES)
        self.trusted = False
        self.held = []
        self.mapping_doubt = None
        self.control_changes = 0
        self.quiet_shown_until = None
        # The lines as judged: a new line state waits (pending) until it has lasted longer
        # than a glitch; status changes seen meanwhile wait with it (deferred).
        self.shown = 0
        self.pending = None
        self.deferred = []
        self.edges_for = {}
        self.young_for = {}  # follow(): the conditions of a young state, by its edges and age
        self.ring = None
        self.glitch_samples = 0
        self.quiet_samples = 0
        # The glitches of one bouncing stretch: the first one's start, the last one's end.
        self.train_start = None
        self.train_end = None
        self.bouncing = False
        self.edge_at = 0
        self.glitches = 0
        # The rate: one-write strobes seen, and their lengths in samples.
        self.strobe_lengths = []
        self.counting = True  # fewer than STROBES_TO_TRUST of them so far
        self.released = False
        self.stopped = False
        # Where the device stands: unknown until a reset or a command shows it.
        self.synced = False
        self.joined_said = False

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def start(self):
        if not self.decoding:
            self.decoding.append(False)
            STARTED.append(self.decoding)
        self.out_ann = self.register(srd.OUTPUT_ANN)
        self.out_python = self.register(srd.OUTPUT_PYTHON)
        self.out_binary = self.register(srd.OUTPUT_BINARY)
        self.control_mask = CONTROL_INVERTED if self.options['levels'] == 'pins' else 0
        self.status_mask = STATUS_INVERTED if self.options['levels'] == 'pins' else 0

    def ann(self, start, end, cls, texts):
        if self.released:
            self.put(start, end, self.out_ann, [cls, texts])
        else:
            self.held.append((start, end, self.out_ann, [cls, texts]))

    def python(self, start, end, kind, value):
        self.emit(start, end, self.out_python, [kind, value])

    def warn(self, start, end, text, value=None):
        if value is not None:
            text = '%s (%02Xh)' % (text, value)
        self.ann(start, end, Ann.WARNING, [text])
        self.python(start, end, 'WARNING', text)

    def decode(self):
        self.decoding[0] = True
        if not self.samplerate:
            # One line, not a traceback: the input module gave no rate (a VCD without
            # $timescale, or a CSV without samplerate=).
            sys.stderr.write('quavex: the capture gives no sample rate (a VCD needs a '
                             '$timescale, a CSV -I csv:samplerate=N): nothing decoded\n')
            self.put(0, 0, self.out_ann, [Ann.WARNING, [NO_SAMPLERATE]])
            return
        self.have = [self.has_channel(ch) for ch in range(len(CHANNEL_NAMES))]
        missing = [CHANNEL_NAMES[ch] for ch in range(STATUS_FIRST_CH, len(CHANNEL_NAMES))
                   if not self.have[ch]]
        # The status bits whose lines the capture has: the others are unknown, never a level.
        self.known = sum(1 << (ch - STATUS_FIRST_CH + 3)
                         for ch in range(STATUS_FIRST_CH, len(CHANNEL_NAMES)) if self.have[ch])
        self.status_mask &= self.known
        # The bits of a byte read back as two nibbles on status bits 4 to 7.
        self.byte_known = (self.known >> 4) * 0x11
        self.floating_pattern = FLOATING & self.known
        if missing:
            self.note(0, 0, missing_note(missing, self.known))
        # A line state shorter than this many samples is shorter than any host's access: a
        # glitch. 0 or 1 where the rate cannot tell a glitch from an access.
        self.glitch_samples = int(HOST_ACCESS_MIN_S * self.samplerate)
        self.quiet_samples = self.options['quiet_ms'] * self.samplerate / 1000
        try:
            self.follow_lines()
        except EndOfCapture:
            self.capture_ended()

    def capture_ended(self):
        if self.stopped:
            return
        now = self.samplenum  # the last sample a wait matched
        # The last line state lasted at least to the end: how long, the capture does not say.
        self.settle(now, ended=False, cut=True)
        self.trust()
        self.release(ending=True)
        if self.run != Run.NONE:
            text = 'the capture ends inside a %s' % self.open_run(now, 'at the end of the capture')
            self.ann(now, now, Ann.NOTE, [text])
            self.python(now, now, 'WARNING', text)
        if self.glitches:
            self.put(now, now, self.out_ann, [Ann.GLITCH, [
                '%d glitches dropped in all' % self.glitches, '%d glitches' % self.glitches]])

    def note(self, start, end, text):
        self.put(start, end, self.out_ann, [Ann.NOTE, [text]])
