# SPDX-License-Identifier: GPL-2.0-or-later
import quavex.pd
from quavex.lines import EndOfCapture
from quavex.protocol import CTRL_IDLE, SELECT_CH, STROBE_CH, Run


class Decoder(quavex.pd.Decoder):
    id = 'quavex_exact'
    name = 'Quavex (protocol half)'
    longname = 'Quavex protocol half, on the lines as they come'
    desc = "The Quavex decoder's protocol half alone, for its tests."

    def follow_lines(self):
        # The channels are taken as right and everything is shown at once: the mapping and rate
        # checks are the conditioning's, left out here.
        self.trusted = self.released = True
        try:
            pins = self.wait({'skip': 0})
            self.data, self.control, self.status = self.lines(pins)
            # What the protocol half takes: each change of the control lines, with the data and
            # status lines as they stand then, and the ready line alone in a playback run.
            changes = [{STROBE_CH + bit: 'e'} for bit in range(4)]
            ready = changes + ([{SELECT_CH: 'e'}] if self.have[SELECT_CH] else [])
            while True:
                playback_idle = self.run == Run.PLAYBACK and self.control == CTRL_IDLE
                pins = self.wait(ready if playback_idle else changes)
                data, control, status = self.lines(pins)
                self.change(self.samplenum, data, control, status)
        except SystemError:
            raise EndOfCapture()
