# SPDX-License-Identifier: GPL-2.0-or-later
'''
The Quavex decoder's protocol half on its own, for the tests: every change of the 17 lines is
handed to it as it comes, with none of the conditioning (no glitch filter, no rate check, no
mapping check, nothing held back). On a capture with no glitches, sampled fast enough, it must
give the device's own log by itself. Loaded beside decoders/quavex.
'''

from .pd import Decoder

__all__ = ['Decoder']
