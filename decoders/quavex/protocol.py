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
The Quavex protocol as the port's lines show it, once they are known to be the host's: the facts
both ends share (line states, status bits, commands, sizes), and the Protocol half of the
decoder, which takes the settled line changes the conditioning (lines.py) hands it and makes the
device's transactions of them: the reset handshake, commands and replies, FM writes and status
reads, sample blocks and runs, pauses and waits, and the host's breaches in the device's words.
Of the capture it knows only the lines' values, their times (sample numbers at the sample rate)
and which status lines are in it: no glitch, wait or channel mapping.
'''

SENT_TEXTS = [['Sent %02Xh' % b, '%02Xh' % b] for b in range(256)]

READ_TEXTS = [['Read %02Xh' % b, '%02Xh' % b] for b in range(256)]

# Line states: control values as software writes them (bit 0 STROBE, 1 AUTOFD,
# 2 INIT, 3 SELECTIN), long name and short name.
LINE_STATES = {
    0x00: ('FM read, second nibble', 'FM rd2'),
    0x01: ('FM write resting state', 'FM rest'),
    0x03: ('FM value strobe', 'FM val'),
    0x04: ('read state, AUTOFD clear', 'read'),
    0x05: ('idle', 'idle'),
    0x06: ('read state, AUTOFD set', 'read AF'),
    0x07: ('data strobe', 'data'),
    0x08: ('FM read, first nibble', 'FM rd1'),
    0x09: ('FM index strobe', 'FM idx'),
    0x0D: ('command strobe', 'cmd'),
    0x0F: ('reset', 'reset'),
}

# A line state's annotation texts, longest first.
LINE_TEXTS = [['%02Xh %s' % (v, LINE_STATES[v][0]), '%02Xh %s' % (v, LINE_STATES[v][1]),
               '%02Xh' % v] if v in LINE_STATES else ['%02Xh' % v] for v in range(16)]

# The protocol's facts, one per line and named as in the program's own headers
# (protocol/port_lines.h, protocol/protocol.h): a test holds the two equal.
CTRL_FM_READ_HIGH = 0x00

CTRL_FM_REST = 0x01

CTRL_FM_VALUE_STROBE = 0x03

CTRL_READ = 0x04

CTRL_IDLE = 0x05

CTRL_READ_AUTOFD = 0x06

CTRL_DATA_STROBE = 0x07

CTRL_FM_READ_LOW = 0x08

CTRL_FM_INDEX_STROBE = 0x09

CTRL_COMMAND_STROBE = 0x0D

CTRL_RESET = 0x0F

STATUS_BUSY = 0x80

STATUS_BLOCK_READY = 0x10

STATUS_BYTE_READY = 0x08

CMD_VERSION = 0x11

CMD_PLAY = 0x42

CMD_RECORD = 0x52

CMD_STOP = 0x10

# The start of a run has the identification's value; the two are distinct facts.
START_PARAM = 0x5A

ID_SIGNATURE = 0x5A

RESET_DATA = 0xFF

BLOCK_BYTES = 256

VERSION_REPLY_BYTES = 2

# The YM3812 is busy for 12 cycles of its 3.579545 MHz clock after taking a
# register index; the host does not poll for it, so only the time shows it.
FM_CLOCK_HZ = 3579545

FM_INDEX_BUSY_CYCLES = 12

FM_INDEX_BUSY_S = FM_INDEX_BUSY_CYCLES / FM_CLOCK_HZ

# All five status lines high: nothing drives them (the device is unplugged or
# off). The device itself never shows this under any line state.
FLOATING = 0xF8

FLOATING_ANSWER = 0xFF

COMMANDS = {
    CMD_VERSION: 'version',
    CMD_PLAY: 'play',
    CMD_RECORD: 'record',
    START_PARAM: 'start',
    CMD_STOP: 'stop',
}

# The device's own names for the ways a host drives its port wrongly.
STROBE_WHILE_BUSY = 'strobe while busy'

UNKNOWN_CONTROL = 'control value that is no line state'

UNKNOWN_COMMAND = 'unknown command byte'

START_WITHOUT_RUN = 'start parameter without a play or record command'

RUN_WITHOUT_START = 'play or record command not followed by the start parameter'

COMMAND_DURING_RUN = 'command other than stop during a run'

SAMPLE_OUTSIDE_RUN = 'sample byte outside a playback run'

SAMPLE_BEYOND_BLOCK = 'sample byte beyond a block without a ready report'

REPLY_NONE_READY = 'reply read when none is ready'

RESET_WITHOUT_FF = 'reset without FFh on the data lines'

NOT_DRIVEN = 'status lines all high: no device drives them'

FM_VALUE_TOO_EARLY = "FM value before the chip's index time"

NO_SAMPLERATE = 'No sample rate: nothing is decoded (a VCD needs a $timescale)'

# Channel order: D0-D7, then these.
STROBE_CH, STATUS_FIRST_CH, SELECT_CH = 8, 12, 13

CHANNEL_NAMES = ['D%d' % i for i in range(8)] + [
    'STROBE', 'AUTOFD', 'INIT', 'SELECTIN', 'ERROR', 'SELECT', 'PAPEROUT', 'ACK', 'BUSY']

READ_BACK = 'reply bytes, reset answers, recorded samples and FM status reads'

# What a capture without each status line cannot tell (the bits of the bytes read back aside).
MISSING_COST = {
    'ERROR': 'whether a reply or a reset answer was ready (the ones the host read are shown; '
             'a reply read when none is ready is not told)',
    'SELECT': 'the ready reports (playback blocks end only where they are full; a sample '
              'beyond a block is not told)',
    'BUSY': 'whether the device is busy (a strobe while busy and a wait on a busy device are '
            'not told; a quiet stretch may be a pause or such a wait)',
}

def and_list(words):
    return words[0] if len(words) == 1 else '%s and %s' % (', '.join(words[:-1]), words[-1])

def missing_note(missing, known):
    '''The one note of what a capture without these status lines cannot tell.'''
    costs = [MISSING_COST[name] for name in missing if name in MISSING_COST]
    unknown = [bit for bit in range(7, -1, -1) if not known >> (bit | 4) & 1]
    if len(unknown) == 8:
        costs.append('the values of %s' % READ_BACK)
    elif unknown:
        costs.append('bits %s of %s (shown as ?)' % (and_list([str(b) for b in unknown]),
                                                    READ_BACK))
    return ('Without %s (not in the capture) the decoder cannot tell %s. The rest is decoded' %
            (and_list(missing), '; nor '.join(costs)))

def byte_text(byte, mask):
    '''A byte read back off the status lines: hex where every bit is known, else its bits with
    ? for those whose line is not in the capture.'''
    if mask == 0xFF:
        return '%02Xh' % byte
    bits = ''.join(('1' if byte >> bit & 1 else '0') if mask >> bit & 1 else '?'
                   for bit in range(7, -1, -1))
    return '%s %sb' % (bits[:4], bits[4:])

# The control-line changes a host of this protocol makes (from, to). A reset
# may be entered from any line state: the host resets the device to recover.
HOST_TRANSITIONS = frozenset([
    (0x05, 0x0D), (0x0D, 0x05), (0x05, 0x07), (0x07, 0x05),
    (0x05, 0x04), (0x04, 0x05), (0x04, 0x06), (0x06, 0x04), (0x06, 0x05),
    (0x05, 0x01), (0x01, 0x05), (0x01, 0x09), (0x09, 0x01), (0x01, 0x03), (0x03, 0x01),
    (0x05, 0x00), (0x00, 0x08), (0x08, 0x00), (0x00, 0x05),
    (0x0F, 0x05)])

# The status lines (bits 7 to 3) the device can drive high when read under
# each line state; a pattern beyond them is none of its own.
STATUS_SHOWN = {0x05: 0x90, 0x01: 0x80, 0x04: 0xF8, 0x06: 0xF0, 0x08: 0xF0, 0x00: 0xF0}

STATUS_SHOWN_ELSE = 0x80

# Before the first known command byte (or this many line-state changes, or a
# second of quiet) the channels are not yet trusted: what is decoded waits.
# Line states and command bytes are checked only until then (later, they are
# the host's breaches); status patterns all along.
CHANGES_TO_TRUST = 64

# A quiet stretch this long is shown while it lasts, in growing pieces.
QUIET_PIECE_S = 1

class Ann:
    LINE, RESET, COMMAND, REPLY, FM_WRITE, FM_STATUS, BLOCK, PAUSE, WAIT, \
        SAMPLE, RUN, WARNING, NOTE, GLITCH = range(14)

class Bin:
    SAMPLES, PLAYED, RECORDED = range(3)

class Run:
    NONE, PLAYBACK, RECORDING = range(3)

# The line states in which a long quiet means something (a pause, a wait on the device): only
# there does the decoder count the time while nothing changes.
QUIET_STATES = frozenset([CTRL_IDLE, CTRL_FM_REST, CTRL_READ])

def fm_register_name(index):
    '''The YM3812 register at this index, as a short description.'''
    fixed = {
        0x01: 'test, waveform select enable',
        0x02: 'timer 1',
        0x03: 'timer 2',
        0x04: 'timer control',
        0x08: 'CSM, note select',
        0xBD: 'rhythm, depth',
    }
    if index in fixed:
        return fixed[index]
    operator_groups = {
        0x20: 'tremolo, vibrato, sustain, KSR, multiple',
        0x40: 'key scale level, output level',
        0x60: 'attack, decay',
        0x80: 'sustain level, release',
        0xE0: 'waveform',
    }
    group = index & 0xE0
    offset = index & 0x1F
    if group in operator_groups and offset < 0x16 and offset % 8 < 6:
        channel = (offset // 8) * 3 + (offset % 8) % 3 + 1
        operator = 'modulator' if offset % 8 < 3 else 'carrier'
        return '%s: channel %d %s' % (operator_groups[group], channel, operator)
    channel_groups = {
        0xA0: 'F-number low',
        0xB0: 'key on, block, F-number high',
        0xC0: 'feedback, connection',
    }
    group = index & 0xF0
    if group in channel_groups and index & 0x0F < 9:
        return '%s: channel %d' % (channel_groups[group], (index & 0x0F) + 1)
    return 'no register'

class Protocol:
    '''The protocol half of the decoder (a mixin: the Decoder in pd.py is both halves).'''

    def change(self, now, data, control, status):
        # The status at a change is what the host last read under the state it leaves: what
        # that state's quiet stretch waited on.
        if now - self.last_change >= self.quiet_samples:
            self.quiet_stretch(now, status, control)
        self.data = data
        # A status value seen at a change of the control lines was read under the state
        # being left.
        if status != self.status:
            self.status_changed(status, now)
        if control != self.control:
            self.control_changed(control, now)
        self.last_change = now
        self.quiet_shown_until = None
        if self.mapping_doubt is not None:
            self.refuse_mapping(now)
            self.stop_decoding()

    def open_run(self, now, where):
        '''Shows the run as open (`where`) and says what of it was seen: '... run (N bytes in
        M blocks so far...)'.'''
        kind = 'playback' if self.run == Run.PLAYBACK else 'recording'
        open_block = ''
        if self.block_bytes:
            open_block = ', the last block open with %d bytes' % len(self.block_bytes)
        self.ann(self.run_start, now, Ann.RUN, [
            '%s run open %s: %d bytes in %d blocks so far%s' %
            (kind.capitalize(), where, self.run_bytes, self.run_blocks, open_block),
            '%s: open' % kind.capitalize()])
        self.block_binary(now)
        self.run = Run.NONE
        self.block_bytes = []
        return '%s run (%d bytes in %d blocks so far%s)' % (
            kind, self.run_bytes, self.run_blocks, open_block)

    def joined_midway(self, now):
        '''Something the lines show needs to know where the device stands, and nothing has
        shown it yet: the capture began inside an exchange.'''
        if not self.joined_said:
            self.joined_said = True
            self.note(0, now, 'Joined mid-way: the capture starts inside an exchange; nothing '
                      'is claimed until a reset or a command shows where the device stands')

    def quiet_kind(self, status):
        '''What the lines being quiet means, with `status` on the lines meanwhile: a wait on
        the device, a pause, or nothing to show (the host polling in a run).'''
        waits_busy = self.control in (CTRL_IDLE, CTRL_FM_REST)
        if waits_busy and status & STATUS_BUSY:
            return Ann.WAIT, 'Waited on a busy device: ', 'Busy '
        if waits_busy and not self.known & STATUS_BUSY and self.run == Run.NONE:
            return (Ann.PAUSE, 'Quiet (a pause, or a wait on a busy device: BUSY is not in the '
                    'capture): ', 'Quiet ')
        if self.control == CTRL_READ and not self.known & STATUS_BYTE_READY:
            return Ann.WAIT, 'Read state held (a wait for an answer, ERROR not in the capture): ', \
                'Wait '
        if self.control == CTRL_READ and not status & STATUS_BYTE_READY:
            return Ann.WAIT, 'Waited for an answer: ', 'Wait '
        if self.control == CTRL_IDLE and self.run == Run.NONE:
            return Ann.PAUSE, 'Pause ', ''
        return None

    def quiet_stretch(self, now, status, next_control=None, going_on=False):
        '''Nothing changed since the last change: a pause, or the host waiting. Shown in pieces
        while it lasts (going_on), the last piece at the change (to `next_control`) that ends
        it.'''
        start = self.quiet_shown_until if self.quiet_shown_until is not None \
            else self.last_change
        quiet = self.seconds(now - self.last_change)
        if quiet * 1000 < self.options['quiet_ms']:
            return
        kind = self.quiet_kind(status)
        self.quiet_shown_until = now
        if kind is None:
            return
        cls, long_text, short_text = kind
        text = '%.1f ms' % (quiet * 1000)
        if going_on:
            text += ' so far'
        texts = [long_text + text, short_text + text]
        if cls == Ann.WAIT and status & STATUS_BUSY and next_control == CTRL_RESET:
            # The host gave up waiting: the device stayed busy.
            texts = ['The device stayed busy: waited %s, then the host reset it' % text,
                     'Stayed busy %s' % text, texts[1]]
        elif cls == Ann.WAIT and next_control == CTRL_READ_AUTOFD and \
                not status & STATUS_BYTE_READY and self.known & STATUS_BYTE_READY:
            texts = ['No answer came: waited %s, then the host read anyway' % text,
                     'No answer %s' % text, texts[1]]
        self.ann(start, now, cls, texts)
        if cls == Ann.PAUSE and not going_on and self.known & STATUS_BUSY:
            self.python(self.last_change, now, 'PAUSE', quiet)

    def control_changed(self, value, now):
        previous = self.control
        if not self.trusted:
            self.check_control(previous, value)
        if not self.trusted:
            self.control_changes += 1
            if self.control_changes >= CHANGES_TO_TRUST:
                self.trust()
        entered = self.control_since
        if self.released:
            self.put(entered, now, self.out_ann, [Ann.LINE, LINE_TEXTS[previous]])
        else:
            self.ann(entered, now, Ann.LINE, LINE_TEXTS[previous])
        self.control = value
        self.control_since = now
        if value not in LINE_STATES:
            self.warn(now, now, UNKNOWN_CONTROL, value)
        if previous == CTRL_READ:
            self.left_read(now, value)
        elif previous == CTRL_READ_AUTOFD:
            self.left_read_autofd(entered, now)
        elif previous == CTRL_FM_READ_LOW:
            self.fm_read_first = self.status >> 4
        elif previous == CTRL_FM_READ_HIGH and self.fm_read_first is not None and value == CTRL_IDLE:
            byte = (self.status & 0xF0) | self.fm_read_first
            shown = byte_text(byte, self.byte_known)
            self.ann(self.fm_read_start, now, Ann.FM_STATUS,
                     ['FM status read %s' % shown, 'FM status %s' % shown])
            self.python(self.fm_read_start, now, 'FM_STATUS',
                        byte if self.byte_known == 0xFF else shown)
            self.fm_read_first = None
        if value == CTRL_IDLE and self.reply_nibbles == 2:
            self.reply_byte_read(now)

        if value == CTRL_RESET:
            self.reset_entered(now)
        elif value == CTRL_COMMAND_STROBE:
            self.command_strobe(now)
        elif value == CTRL_DATA_STROBE:
            self.sample_strobe(now)
        elif value == CTRL_FM_INDEX_STROBE:
            self.fm_index_strobe(now)
        elif value == CTRL_FM_VALUE_STROBE:
            self.fm_value_strobe(now)
        elif value == CTRL_FM_READ_HIGH and previous == CTRL_IDLE:
            self.fm_read_start = now
            self.fm_read_first = None
        if previous == CTRL_RESET and value != CTRL_RESET:
            self.identifying = True
            self.answer_high = None
        if previous == CTRL_IDLE and value == CTRL_READ and self.run == Run.RECORDING:
            # The host reads a block only after a ready report, and the
            # status it read then is still on the lines.
            if self.ready_shown():
                self.ready_report(now)
            self.record_start = now

    def is_floating(self, value):
        '''All the status lines high, a pattern the device never shows under this line state:
        nothing drives them. With lines left out, only where the ones there tell it.'''
        if value != self.floating_pattern or not value:
            return False
        return value == FLOATING or bool(
            value & ~STATUS_SHOWN.get(self.control, STATUS_SHOWN_ELSE) & 0xF8)

    def status_changed(self, value, now):
        previous = self.status
        self.check_status(value)
        self.status = value
        self.status_control = self.control
        if self.is_floating(value):
            if not self.floating:
                self.warn(now, now, NOT_DRIVEN)
            self.floating = True
            return
        self.floating = False
        if (self.control == CTRL_IDLE and self.run == Run.PLAYBACK and value & STATUS_BLOCK_READY and
                not previous & STATUS_BLOCK_READY):
            self.ready_report(now)

    def reset_entered(self, now):
        if self.identifying and self.reset_start is not None:
            self.reset_answer(now, None)
        if self.data != RESET_DATA:
            self.warn(now, now, RESET_WITHOUT_FF, self.data)
        if self.run != Run.NONE:
            # This host ends a run with the stop command, and resets only a device that stayed
            # busy, which a run never waits on: a seam between two captures, or another host.
            self.note(now, now, 'A reset inside a %s: a seam between two captures, or a host '
                      'that gave up on the device; decoding goes on from the reset' %
                      self.open_run(now, 'at a reset'))
        self.pending_run = Run.NONE
        self.reply_left = 0
        self.reply_nibbles = 0
        self.identifying = False
        self.fm_index_busy_until = -1
        self.reset_start = now
        self.synced = True

    def reset_answer(self, now, answer):
        # A Quavex answers its identification: another byte made of the same status lines
        # read twice says they are traded or shifted (or the device is none). Lines left out
        # read as 0.
        differ = 0
        if answer not in (None, FLOATING_ANSWER & self.byte_known) and not self.trusted:
            present = sum(1 << bit for bit in range(4) if self.have[SELECT_CH + bit])
            differ = (answer >> 4 ^ ID_SIGNATURE >> 4 | (answer ^ ID_SIGNATURE) & 0x0F) & present
        if differ:
            self.doubt('the reset was answered %02Xh, not the identification %02Xh (or the '
                       'device is no Quavex)' % (answer, ID_SIGNATURE),
                       [CHANNEL_NAMES[SELECT_CH + bit] for bit in range(4) if differ >> bit & 1])
        if answer is None:
            texts = ['Reset: no answer', 'Reset: none']
        elif not self.byte_known:
            texts = ['Reset: answered (its value is on lines not in the capture)',
                     'Reset: answered']
            answer = byte_text(answer, 0)
        else:
            shown = byte_text(answer, self.byte_known)
            if not (answer ^ ID_SIGNATURE) & self.byte_known:
                texts = ['Reset: answer %s, the identification' % shown,
                         'Reset: %s, identified' % shown, 'Reset %s' % shown]
            else:
                texts = ['Reset: answer %s, not the identification' % shown,
                         'Reset: %s, not identified' % shown, 'Reset %s' % shown]
            if self.byte_known != 0xFF:
                answer = shown
        # A reset left straight for a strobe has no start of its own any more.
        start = self.reset_start if self.reset_start is not None else now
        self.ann(start, now, Ann.RESET, texts)
        self.python(start, now, 'RESET', answer)
        self.identifying = False
        self.reset_start = None

    def byte_ready(self, value):
        '''Whether the read state shows a byte ready, as the host left it for `value`. Without
        ERROR only the host's going on to read it tells.'''
        if self.known & STATUS_BYTE_READY:
            return bool(self.status & STATUS_BYTE_READY)
        return value == CTRL_READ_AUTOFD

    def left_read(self, now, value):
        nibble = self.status >> 4
        self.read_ready = self.byte_ready(value)
        if self.identifying:
            if self.read_ready:
                self.answer_high = nibble
            else:
                self.reset_answer(now, None)
        elif self.reply_left > 0:
            if self.reply_nibbles == 1:
                self.reply_low = nibble
                self.reply_nibbles = 2
        elif self.run == Run.RECORDING:
            self.record_high = nibble

    def left_read_autofd(self, entered, now):
        nibble = self.status >> 4
        if self.identifying:
            high = self.answer_high if self.answer_high is not None else 0
            self.reset_answer(now, (high << 4) | nibble)
        elif self.reply_left > 0 and not self.read_ready:
            # A reply is owed, but none was shown ready: the host read it too soon, or the
            # device never answers.
            self.none_ready(now)
        elif self.reply_left > 0:
            self.reply_start = entered
            self.reply_high = nibble
            self.reply_nibbles = 1
        elif self.run == Run.RECORDING:
            high = self.record_high if self.record_high is not None else 0
            self.record_high = None
            self.sample_byte(self.record_start, now, (high << 4) | nibble, self.byte_known)
            self.record_start = now
        elif not self.synced:
            self.joined_midway(now)
        else:
            self.none_ready(now)

    def none_ready(self, now):
        if not self.known & STATUS_BYTE_READY:
            return  # without ERROR, whether one was ready is not known
        if not self.trusted:
            # This program reads only what the device showed ready: before anything has shown
            # that the channels are right, the ready line is more likely elsewhere.
            self.doubt('the host read a byte the ERROR line never showed ready', ['ERROR'])
        self.warn(now, now, REPLY_NONE_READY)

    def reply_byte_read(self, now):
        byte = (self.reply_high << 4) | self.reply_low
        shown = byte_text(byte, self.byte_known)
        self.ann(self.reply_start, now, Ann.REPLY, ['Reply byte %s' % shown, 'Reply %s' % shown])
        self.python(self.reply_start, now, 'REPLY', byte if self.byte_known == 0xFF else shown)
        self.reply_nibbles = 0
        self.reply_left -= 1

    def busy(self):
        return bool(self.status & STATUS_BUSY)

    def command_strobe(self, now):
        command = self.data
        name = COMMANDS.get(command, 'unknown')
        start = self.last_change
        if self.busy():
            self.warn(now, now, STROBE_WHILE_BUSY, command)
            self.ann(start, now, Ann.COMMAND, ['Command %02Xh (%s) lost: device busy' % (command, name),
                                               'Cmd %02Xh lost' % command])
            self.python(start, now, 'COMMAND', [command, False])
            return
        if command in COMMANDS:
            self.trust()
        elif not self.trusted:
            self.doubt('command byte %02Xh, which no host of this protocol sends' % command,
                       ['D%d' % bit for bit in range(8)])
        self.ann(start, now, Ann.COMMAND, ['Command %02Xh (%s)' % (command, name),
                                           'Cmd %02Xh' % command, '%02Xh' % command])
        self.python(start, now, 'COMMAND', [command, True])
        self.identifying = False
        self.reset_start = None
        # A reply owed and not read is not read after another command (a guess: the program
        # reads both bytes of its one reply before anything else).
        self.reply_left = 0
        if not self.synced:
            if command == START_PARAM:
                # The start of a run whose command came before the capture: of which kind
                # is not known until it ends.
                self.joined_midway(now)
                return
            self.synced = True
        if self.pending_run != Run.NONE:
            run = self.pending_run
            self.pending_run = Run.NONE
            if command == START_PARAM:
                self.start_run(run, now)
                return
            self.warn(now, now, RUN_WITHOUT_START, command)
        if self.run != Run.NONE:
            if command == CMD_STOP:
                self.end_run(now)
            else:
                self.warn(now, now, COMMAND_DURING_RUN, command)
            return
        if command == CMD_VERSION:
            self.reply_left = VERSION_REPLY_BYTES
            self.reply_nibbles = 0
        elif command == CMD_PLAY:
            self.pending_run = Run.PLAYBACK
        elif command == CMD_RECORD:
            self.pending_run = Run.RECORDING
        elif command == START_PARAM:
            self.warn(now, now, START_WITHOUT_RUN, command)
        elif command != CMD_STOP:
            self.warn(now, now, UNKNOWN_COMMAND, command)

    def start_run(self, run, now):
        self.run = run
        self.run_start = now
        self.run_bytes = 0
        self.run_blocks = 0
        # The first playback block may follow the start at once; a recording
        # block waits for a ready report.
        self.block_granted = run == Run.PLAYBACK
        self.block_bytes = []
        self.block_start = now
        self.last_strobe = None
        self.record_high = None

    def end_run(self, now):
        self.close_block(now)
        kind = 'playback' if self.run == Run.PLAYBACK else 'recording'
        self.ann(self.run_start, now, Ann.RUN,
                 ['%s run: %d bytes in %d blocks' % (kind.capitalize(), self.run_bytes,
                                                     self.run_blocks),
                  '%s: %d bytes' % (kind.capitalize(), self.run_bytes), kind])
        self.python(self.run_start, now, 'RUN', [kind, self.run_bytes, self.run_blocks])
        self.run = Run.NONE
        self.block_granted = False

    def ready_shown(self):
        # Without the line, the host's going on is the only sign of a report.
        if not self.have[SELECT_CH]:
            return True
        # Lines that float high show SELECT too, but nothing reported ready.
        return bool(self.status & STATUS_BLOCK_READY) and not self.floating

    def ready_report(self, now, shown=True):
        self.close_block(now, shown)
        self.block_granted = True

    def close_block(self, now, boundary_shown=True):
        '''boundary_shown: the ready line showed where the block ended.'''
        if not self.block_bytes:
            return
        sent = self.run == Run.PLAYBACK
        direction = 'sent' if sent else 'read'
        count = len(self.block_bytes)
        end = self.last_strobe if sent else now
        texts = ['Block %s: %d bytes' % (direction, count), 'Block %d' % count]
        if not boundary_shown:
            why = 'the ready line stayed high' if self.have[SELECT_CH] else \
                'SELECT is not in the capture'
            texts.insert(0, texts[0] + ' (%s: end taken at a full block)' % why)
        self.ann(self.block_start, end, Ann.BLOCK, texts)
        self.python(self.block_start, end, 'BLOCK', [direction, bytes(self.block_bytes)])
        self.block_binary(end)
        self.run_blocks += 1
        self.block_bytes = []

    def block_binary(self, end):
        '''The binary outputs get a block's bytes at once (a put per byte would cost more than
        the rest of a sample's decoding); no byte is made up where a line is not in the
        capture.'''
        played = self.run == Run.PLAYBACK
        if not self.block_bytes or not played and self.byte_known != 0xFF:
            return
        data = bytes(self.block_bytes)
        self.emit(self.block_start, end, self.out_binary, [Bin.SAMPLES, data])
        self.emit(self.block_start, end, self.out_binary,
                  [Bin.PLAYED if played else Bin.RECORDED, data])

    def sample_byte(self, start, now, sample, known=0xFF):
        if not self.block_bytes:
            self.block_start = start
        if not self.block_granted or len(self.block_bytes) >= BLOCK_BYTES:
            self.warn(now, now, SAMPLE_BEYOND_BLOCK, sample)
        self.block_bytes.append(sample)
        self.run_bytes += 1
        if known == 0xFF:
            texts = (SENT_TEXTS if self.run == Run.PLAYBACK else READ_TEXTS)[sample]
        else:
            shown = byte_text(sample, known)
            texts = ['Read %s' % shown, shown]
        if self.released:
            self.put(start, now, self.out_ann, [Ann.SAMPLE, texts])
        else:
            self.ann(start, now, Ann.SAMPLE, texts)

    def sample_strobe(self, now):
        sample = self.data
        if self.run != Run.PLAYBACK:
            if self.synced:
                self.warn(now, now, SAMPLE_OUTSIDE_RUN, sample)
            else:
                self.joined_midway(now)
            return
        # The host's readiness test between two blocks never reaches the
        # wires: a block ends where the ready line rises (status_changed).
        # When the test finds the line still high from the test before, the
        # only trace of it is that a block is full: a host goes past
        # BLOCK_BYTES only after a ready report. Where it ended a block short
        # of that without the line falling, no wire tells; the boundary is
        # then taken at a full block and the annotation says so. (Timing
        # tells nothing here: an interrupt inside a block leaves a longer gap
        # between two strobes than a readiness test does.)
        if len(self.block_bytes) >= BLOCK_BYTES and self.ready_shown():
            self.ready_report(self.last_strobe, shown=False)
        self.sample_byte(self.last_change, now, sample)
        self.last_strobe = now

    def fm_too_early(self, now):
        # A capture places each edge up to one sample late: only a strobe earlier than the
        # chip's index time by more than a sample is surely too early.
        return now + 1 < self.fm_index_busy_until

    def fm_index_strobe(self, now):
        index = self.data
        if self.busy():
            self.warn(now, now, STROBE_WHILE_BUSY, index)
            return
        self.fm_index = index
        self.fm_index_seen = True
        self.fm_index_start = self.last_change
        self.fm_index_busy_until = now + FM_INDEX_BUSY_S * self.samplerate

    def fm_value_strobe(self, now):
        value = self.data
        if self.busy():
            self.warn(now, now, STROBE_WHILE_BUSY, value)
            return
        if not self.fm_index_seen and not self.synced:
            # The index went before the capture began.
            self.joined_midway(now)
            return
        index = self.fm_index
        texts = ['FM write %02Xh = %02Xh (%s)' % (index, value, fm_register_name(index)),
                 'FM %02Xh = %02Xh' % (index, value), '%02Xh=%02Xh' % (index, value)]
        too_early = self.fm_too_early(now)
        if too_early:
            # The host wrote the value; the chip, still taking the index, may not take it.
            early = (self.fm_index_busy_until - now) * 1e6 / self.samplerate
            texts = ['%s, %.2f us too early for the chip' % (texts[0], early),
                     texts[1] + ' early', texts[2]]
        self.ann(self.fm_index_start, now, Ann.FM_WRITE, texts)
        if too_early:
            self.warn(now, now, FM_VALUE_TOO_EARLY, value)
        self.fm_index_busy_until = -1
        self.python(self.fm_index_start, now, 'FM_WRITE', [index, value])
