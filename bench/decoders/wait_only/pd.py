# SPDX-License-Identifier: GPL-2.0-or-later
import sigrokdecode as srd

class Decoder(srd.Decoder):
    api_version = 3
    id = 'wait_only'
    name = 'Wait only'
    longname = 'Waits on STROBE, decodes nothing'
    desc = "The Quavex decoder's channels and waits, with no decoding: a benchmark's floor."
    license = 'gplv2+'
    inputs = ['logic']
    outputs = []
    tags = ['PC']
    channels = tuple(
        {'id': name.lower(), 'name': name, 'desc': name} for name in
        ['D%d' % i for i in range(8)] + ['STROBE', 'AUTOFD', 'INIT', 'SELECTIN'])
    optional_channels = tuple(
        {'id': name.lower(), 'name': name, 'desc': name} for name in
        ['ERROR', 'SELECT', 'PAPEROUT', 'ACK', 'BUSY'])
    annotations = ()

    def reset(self):
        pass

    def start(self):
        pass

    def decode(self):
        while True:
            self.wait({8: 'r'})
