# SPDX-License-Identifier: GPL-2.0-or-later
'''
A decoder with the Quavex decoder's 17 channels that waits as the stock parallel decoder does
(one condition: STROBE rising) and does nothing else. libsigrokdecode 0.5 looks at every mapped
channel of every sample, so this is the least any decoder with these channels costs
(bench/decoder_speed.sh's floor).
'''

from .pd import Decoder

__all__ = ['Decoder']
