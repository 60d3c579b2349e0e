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
The conditioning half of the decoder: the capture's samples made into the line changes a host of
this protocol made. It waits on the lines (only those the current state can change, for speed),
drops glitches and edge ringing shorter than any host's access, refuses where the rate is too low
for the host or edges bounce past what the rate tells from an access, keeps a missing status line
unknown, turns pin levels into register values, checks the mapping of the channels and holds back
what is decoded until the channels are trusted. It hands each settled change to the protocol half
(protocol.py) through change(), and a quiet stretch while it lasts through quiet_stretch().
'''

from .protocol import (LINE_STATES, CTRL_FM_VALUE_STROBE, CTRL_IDLE, CTRL_DATA_STROBE,
    CTRL_FM_INDEX_STROBE, CTRL_COMMAND_STROBE, CTRL_RESET, RESET_DATA, STROBE_CH,
    STATUS_FIRST_CH, SELECT_CH, CHANNEL_NAMES, HOST_TRANSITIONS, STATUS_SHOWN, STATUS_SHOWN_ELSE,
    QUIET_PIECE_S, Ann, Run, QUIET_STATES)

# No host's port access takes less than about 0.3 us (a PCIe card's); a line state shorter than
# that is a glitch or ringing, and at a rate where a state of one sample may be that long, the
# rate cannot tell the two apart.
HOST_ACCESS_MIN_S = 0.3e-6

# What is decoded is shown only once this many one-write strobes have lasted more than a sample
# each (or the capture ends, or is quiet for a second): a rate too slow for the host shows
# before anything is claimed.
STROBES_TO_TRUST = 16

ONE_WRITE_STATES = frozenset(
    [CTRL_FM_VALUE_STROBE, CTRL_DATA_STROBE, CTRL_FM_INDEX_STROBE, CTRL_COMMAND_STROBE])

# Sample rates logic analysers commonly offer, in Hz, for the rate that would do.
COMMON_RATES = [1e6, 2e6, 3e6, 4e6, 6e6, 8e6, 12e6, 16e6, 24e6, 25e6, 32e6, 50e6, 100e6]

# The control lines (bits) whose change leads from each line state to the next one a host of
# this protocol makes, a reset (0Fh) included: the decoder waits on those alone once the
# channels are trusted. From idle it depends on the run (INIT clear leads to the FM states,
# which no host enters during a run).
WATCHED = {
    0x00: (0, 3), 0x01: (1, 2, 3), 0x03: (1, 2), 0x04: (0, 1), 0x06: (0, 1), 0x07: (1, 3),
    0x08: (0, 3), 0x09: (1, 3), 0x0D: (1, 3), 0x0F: (1, 3),
}

# Lines the port's hardware inverts between register and connector.
CONTROL_INVERTED, STATUS_INVERTED = 0x0B, 0x80

WATCHED_IDLE = {Run.NONE: (0, 2, 3), Run.PLAYBACK: (1, 3), Run.RECORDING: (0, 3)}

class EndOfCapture(Exception):
    pass

def rate_text(hz):
    return '%g MHz' % (hz / 1e6) if hz >= 1e6 else '%g kHz' % (hz / 1e3)

class Lines:
    '''The conditioning half of the decoder (a mixin: the Decoder in pd.py is both halves).'''

    def seconds(self, samples):
        return samples / self.samplerate

    def wait_lines(self, conditions):
        try:
            return self.wait(conditions)
        except SystemError:
            # libsigrokdecode 0.5 ends a decoder's wait this way at the end of the input.
            raise EndOfCapture()

    def follow_lines(self):
        # What each state needs: the control lines the host changes next from the line state
        # they show; the data lines only where a value is latched, and the status lines only
        # as the host last read them, both taken at the control lines' next change. Only in a
        # playback run does a status line change matter by itself: the ready line rising is the
        # one sign of the host's readiness test. Until the channels are trusted every control
        # line is watched, so that none of their changes escapes the mapping checks.
        try:
            self.follow(self.wait)
        except SystemError:
            # libsigrokdecode 0.5 ends a decoder's wait this way at the end of the input.
            raise EndOfCapture()

    def follow(self, wait):
        pins = wait({'skip': 0})
        self.data, self.control, self.status = self.lines(pins)
        self.shown = self.control
        self.pending = None
        quiet_piece = int(self.samplerate * QUIET_PIECE_S)
        quiet_for = quiet_piece
        lines, settle, gs = self.lines, self.settle, self.glitch_samples
        edges_for, young_for = self.edges_for, self.young_for
        while True:
            # edges(), with what it found before looked up here: this runs at every wait.
            found = edges_for.get((self.shown, self.control if self.pending is not None else None,
                                   self.run, self.trusted))
            edges, widened = found if found is not None else self.edges()
            timed = True
            if self.bouncing:
                # The lines rang a moment ago: any of them may still be settling, so all are
                # watched until they have held still for a glitch's time.
                edges = self.edges_of(set(range(4)))
                still = self.edge_at + self.glitch_samples - self.samplenum
                pins = wait(edges + [{'skip': max(still, 1)}])
                if not any(self.matched[:len(edges)]):
                    self.bouncing = False
                    self.settle(self.samplenum)
                    continue
            elif widened and self.pending is not None:
                # The lines the new state may return on (a glitch) are not the ones it leaves
                # on: they are watched too, only until it has outlasted a glitch.
                young = max(self.pending[0] + gs - self.samplenum, 1)
                # The same few lists of conditions again and again: each made once.
                conditions = young_for.get((id(edges), young))
                if conditions is None:
                    conditions = young_for[id(edges), young] = edges + [{'skip': young}]
                pins = wait(conditions)
                if not any(self.matched[:len(edges)]):
                    settle(self.samplenum)
                    continue
            elif self.shown in QUIET_STATES and not (self.run and self.shown == CTRL_IDLE):
                pins = wait(edges + [{'skip': quiet_for}])
            else:
                # No skip: the wait ended on an edge.
                pins = wait(edges)
                timed = False
            now = self.samplenum
            if timed and not any(self.matched[:len(edges)]):
                # Nothing changed for a while: show the quiet stretch so far, so that one at
                # the end of the capture is shown too.
                self.settle(now)
                self.trust()
                self.quiet_stretch(now, lines(pins)[2], going_on=True)
                quiet_for *= 2
                continue
            quiet_for = quiet_piece
            data, control, status = lines(pins)
            if control == self.shown:
                # A status line alone: the ready line in a playback run.
                self.settle(now)
                if self.pending is None:
                    self.change(now, data, control, status)
                else:
                    self.deferred.append((now, data, control, status))
                continue
            # A line state is judged when it ends: one shorter than any access was a glitch.
            self.shown = control
            self.edge_at = now
            ring, self.ring = self.ring, None
            if self.pending is not None:
                since, _, p_control, _ = self.pending
                if now - since < gs:
                    self.glitch(since, now, p_control)
                    self.pending = None
                    if control == self.control:
                        # Back where it was: a pulse, or an edge ringing before it settles.
                        self.ring = (since, p_control)
                        self.run_deferred()
                        continue
                else:
                    settle(now, ended=True)
            if ring is not None and ring[1] == control and now - ring[0] <= 2 * gs:
                # An edge that rang: the new state began at its first edge.
                self.pending = (ring[0], data, control, status)
            else:
                self.pending = (now, data, control, status)

    def edges(self):
        """The edge conditions to wait on, and whether a pending state's lines widen them."""
        key = (self.shown, self.control if self.pending is not None else None, self.run,
               self.trusted)
        found = self.edges_for.get(key)
        if found is None:
            own = self.edges_of(self.watched())
            conditions = own
            if self.pending is not None:
                # Until it has outlasted a glitch, the new state may yet be one: it may return
                # on its own lines, or settle on others after a bounce (05h to 00h through 01h
                # where STROBE rings).
                conditions = self.edges_of(set(range(4)))
            found = self.edges_for[key] = (
                conditions, len(conditions) > len(own) and self.glitch_samples > 1)
        return found

    def watched(self):
        if not self.trusted:
            return set(range(4))
        if self.shown == CTRL_IDLE:
            return set(WATCHED_IDLE[self.run])
        return set(WATCHED.get(self.shown, range(4)))

    def edges_of(self, watched):
        conditions = [{STROBE_CH + bit: 'e'} for bit in sorted(watched)]
        if self.run == Run.PLAYBACK and self.have[SELECT_CH] and self.shown == CTRL_IDLE:
            conditions.append({SELECT_CH: 'e'})
        return conditions

    def settle(self, now, ended=False, cut=False):
        '''The pending line state has lasted until `now`: long enough to be the host's (it ends
        now, or has outlasted any glitch).'''
        if self.pending is None:
            return
        since, data, control, status = self.pending
        if ended or cut or now - since >= self.glitch_samples:
            self.pending = None
            if self.train_end is not None:
                self.check_bounce(since, now, control)
            if ended and now - since <= 1:
                self.too_slow(since)
            if self.counting:
                self.count_state(control, now - since)
            self.change(since, data, control, status)
            if self.deferred:
                self.run_deferred()

    def check_bounce(self, since, now, control):
        '''A state among bouncing edges that a host's access cannot have made: a change no host
        makes, or a reset from a state as short as a bounce. Said, not decoded.'''
        gs = self.glitch_samples
        if self.train_end is None or since - self.train_end > 2 * gs or not self.trusted:
            return
        previous = self.control
        if previous not in LINE_STATES or control not in LINE_STATES or previous == control:
            return
        if control == CTRL_RESET:
            odd = since - self.control_since < 2 * gs
        else:
            odd = (previous, control) not in HOST_TRANSITIONS
        if odd:
            what = ('a reset from a state of %.0f ns' % self.ns(since - self.control_since)
                    if control == CTRL_RESET else 'a change from %02Xh to %02Xh, which no host '
                    'makes,' % (previous, control))
            self.ringing(min(self.train_start, since), max(since, self.train_end),
                         '%s among bouncing edges' % what)

    def ns(self, samples):
        return samples * 1e9 / self.samplerate

    def ringing(self, start, end, what=None):
        '''Edges bounced for longer than the glitch floor: refused, with what would do.'''
        rate = self.samplerate
        sample_ns = 1e9 / rate
        span_ns = (end - start) * sample_ns
        if what is None:
            what = 'glitch after glitch for %.0f ns' % span_ns
        floor_ns = self.glitch_samples * sample_ns
        filter_ns = int((span_ns + 2 * sample_ns) / 100 + 1) * 100
        # A higher rate does where the bouncing and two samples' uncertainty fit in its floor.
        bounce_ns = span_ns - sample_ns
        faster = next((r for r in COMMON_RATES if r > rate and bounce_ns + 2e9 / r <
                       int(HOST_ACCESS_MIN_S * r) * 1e9 / r), None)
        text = ('Edges ring past the glitch floor: at %.3f ms the control lines showed %s, '
                'while a glitch lasts at most %.0f ns at %s, so a state among them cannot be told '
                'from an access of the host. %s. What would do: a glitch filter of %d ns or more '
                'on the analyser\'s inputs (or a cable that does not ring)%s' %
                (start * 1000 / rate, what, floor_ns, rate_text(rate),
                 'Nothing more is decoded' if self.released else 'Nothing is decoded', filter_ns,
                 ', or sampling at %s or more' % rate_text(faster) if faster else ''))
        self.refuse(start, end, text, 'Ringing: filter %d ns' % filter_ns)
        self.stop_decoding()

    def run_deferred(self):
        if not self.deferred:
            return
        deferred, self.deferred = self.deferred, []
        for args in deferred:
            self.change(*args)

    def stop_decoding(self):
        while True:
            self.wait_lines({'skip': 1 << 30})

    def lines(self, pins):
        '''The data, control and status values the pins show. This runs at every change of the
        lines, and a capture shows a few thousand patterns of its lines at most: each is worked
        out once.'''
        found = self.seen_pins.get(pins)
        if found is None:
            # A status line left out reads 255, taken as low.
            data = (pins[0] | pins[1] << 1 | pins[2] << 2 | pins[3] << 3 | pins[4] << 4 |
                    pins[5] << 5 | pins[6] << 6 | pins[7] << 7)
            control = pins[8] | pins[9] << 1 | pins[10] << 2 | pins[11] << 3
            status = ((pins[12] == 1) << 3 | (pins[13] == 1) << 4 | (pins[14] == 1) << 5 |
                      (pins[15] == 1) << 6 | (pins[16] == 1) << 7)
            found = self.seen_pins[pins] = (data, control ^ self.control_mask,
                                             status ^ self.status_mask)
        return found

    def doubt(self, reason, suspects):
        if self.mapping_doubt is None:
            self.mapping_doubt = (reason, suspects)

    def check_control(self, previous, value):
        if self.trusted:
            return
        if value not in LINE_STATES:
            near = [bit for bit in range(4) if value ^ (1 << bit) in LINE_STATES]
            self.doubt('control value %02Xh is no line state' % value,
                       [CHANNEL_NAMES[STROBE_CH + bit] for bit in (near or range(4))])
        elif (previous in LINE_STATES and value != CTRL_RESET and
              (previous, value) not in HOST_TRANSITIONS):
            changed = previous ^ value
            self.doubt('the control lines went from %02Xh to %02Xh, which no host does' %
                       (previous, value),
                       [CHANNEL_NAMES[STROBE_CH + bit] for bit in range(4) if changed >> bit & 1])
        elif value == CTRL_RESET and self.data != RESET_DATA:
            self.doubt('a reset with %02Xh on the data lines, not FFh' % self.data,
                       ['D%d' % bit for bit in range(8) if not self.data >> bit & 1])

    def check_status(self, value):
        if self.is_floating(value) or self.mapping_doubt is not None or self.stopped:
            return
        extra = value & ~STATUS_SHOWN.get(self.control, STATUS_SHOWN_ELSE) & 0xF8
        if extra and self.trusted:
            # Once the channels have shown that they are right, a pattern the device never shows
            # is the lines' doing, not the mapping's.
            lines = ', '.join(CHANNEL_NAMES[STATUS_FIRST_CH + bit - 3] for bit in range(3, 8)
                              if extra >> bit & 1)
            now = self.samplenum
            if self.train_end is not None and now - self.train_end <= 4 * self.glitch_samples:
                self.ringing(self.train_start, now, 'status %02Xh (%s) under line state %02Xh, '
                             'which the device never shows,' % (value, lines, self.control))
            self.refuse(now, now, 'The status lines show %02Xh under line state %02Xh, which the '
                        'device never shows: a seam between two captures, another device, a '
                        'status line ringing, or the channels look mis-mapped (suspects: %s; two '
                        'status lines traded read the identification alike). Nothing more is '
                        'decoded' % (value, self.control, lines),
                        'Status %02Xh: nothing more decoded' % value)
            self.stop_decoding()
        if extra:
            self.doubt('status %02Xh under line state %02Xh, which the device never shows' %
                       (value, self.control),
                       [CHANNEL_NAMES[STATUS_FIRST_CH + bit - 3] for bit in range(3, 8)
                        if extra >> bit & 1])

    def trust(self):
        '''The channels are where the decoder takes them to be, unless in doubt.'''
        if self.trusted or self.mapping_doubt is not None:
            return
        self.trusted = True
        self.release()

    def release(self, ending=False):
        '''What was decoded so far is shown once the channels are trusted and enough strobes
        have shown that the rate resolves the host's accesses (or the capture is quiet or
        over).'''
        if self.released or not self.trusted:
            return
        if len(self.strobe_lengths) < STROBES_TO_TRUST and not ending:
            return
        self.released = True
        for args in self.held:
            self.put(*args)
        self.held = []

    def refuse(self, start, now, text, short):
        '''Says once why nothing (more) is decoded, and decodes no further.'''
        if not self.released:
            self.held = []
            start = 0
        elif self.run != Run.NONE:
            text += '; the %s is left open' % self.open_run(now, 'where decoding stopped')
        self.released = self.trusted = True
        self.stopped = True
        self.ann(start, now, Ann.WARNING, [text, short])
        self.python(start, now, 'WARNING', text)

    def refuse_mapping(self, now):
        reason, suspects = self.mapping_doubt
        other_levels = 'register' if self.options['levels'] == 'pins' else 'pins'
        if not all(self.have):
            # Mapped by name (a line is left out): the names given are the suspects.
            remedy = 'check that each channel named is the line wired to it'
        else:
            remedy = 'map the channels by name (-P quavex:d0=...)'
            if all(name in CHANNEL_NAMES[STATUS_FIRST_CH:] for name in suspects):
                remedy += (', leaving out any status line the capture lacks (a capture with '
                           'fewer channels than the decoder\'s 17, mapped by position, puts '
                           'channels that are not there on its last lines)')
        text = ('The channels look mis-mapped: %s; suspects: %s. Nothing is decoded: %s, or '
                'try levels=%s' % (reason, ', '.join(suspects), remedy, other_levels))
        self.held = []
        self.released = False
        self.refuse(0, now, text, 'Channels mis-mapped')

    def too_slow(self, at):
        '''A line state lasted a sample or less: the host's accesses may fall between two
        samples, and what is decoded from them cannot be trusted.'''
        rate = self.samplerate
        lengths = sorted(self.strobe_lengths)
        typical = lengths[len(lengths) // 2] if lengths else 0
        if typical >= 2:
            # Three samples to the host's typical one-write strobe.
            needed = 3 * rate / typical
        else:
            needed = 2 / HOST_ACCESS_MIN_S
        needed = max(needed, 2 * rate)
        would_do = next((r for r in COMMON_RATES if r >= needed), needed)
        text = ('Sampled too slowly for this host: at %s a line state lasted a sample or less '
                '(at %.3f ms), so an access can fall between two samples, and a glitch cannot '
                'be told from one. Sample at %s or more. %s' %
                (rate_text(rate), at * 1000 / rate, rate_text(would_do),
                 'Nothing more is decoded' if self.released else 'Nothing is decoded'))
        self.refuse(at, at, text, 'Rate too low: sample at %s' % rate_text(would_do))
        self.stop_decoding()

    def count_state(self, control, length):
        if control in ONE_WRITE_STATES:
            self.strobe_lengths.append(length)
            self.counting = len(self.strobe_lengths) < STROBES_TO_TRUST
            self.release()

    def glitch(self, start, end, control):
        gs = self.glitch_samples
        if self.train_start is None or start - self.train_end >= gs:
            self.train_start = start
        self.train_end = end
        self.bouncing = True
        if end - self.train_start > gs:
            # Glitch after glitch for longer than a glitch can last: a state among them may be
            # a bounce as well as an access.
            self.ringing(self.train_start, end)
        self.glitches += 1
        lines = [CHANNEL_NAMES[STROBE_CH + bit] for bit in range(4)
                 if (control ^ self.control) >> bit & 1]
        ns = (end - start) * 1e9 / self.samplerate
        self.put(start, end, self.out_ann, [Ann.GLITCH, [
            'Glitch %d on %s: %.0f ns, dropped' % (self.glitches, ', '.join(lines), ns),
            'Glitch %d' % self.glitches, 'G']])

    def emit(self, start, end, output, data):
        if self.released:
            self.put(start, end, output, data)
        else:
            self.held.append((start, end, output, data))
