#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Fetches axe-core, the accessibility checker the page's test runs in the page, from the npm
registry at the version and with the checksum package-lock.json names, into node_modules/ as npm
would put it; no npm needed. Does nothing when the right file is already there."""
import base64
import hashlib
import io
import json
import os
import sys
import tarfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
lock = json.load(open(os.path.join(HERE, 'package-lock.json')))
package = lock['packages']['node_modules/axe-core']
version, integrity = package['version'], package['integrity']
target = os.path.join(HERE, 'node_modules', 'axe-core', 'axe.min.js')
stamp = target + '.version'
if os.path.exists(stamp) and open(stamp).read() == version and os.path.exists(target):
    sys.exit(0)

url = 'https://registry.npmjs.org/axe-core/-/axe-core-%s.tgz' % version
try:
    with urllib.request.urlopen(url, timeout=60) as response:
        archive = response.read()
except OSError as error:
    sys.exit('get_axe.py: cannot fetch %s: %s' % (url, error))
algorithm, expected = integrity.split('-', 1)
if base64.b64encode(hashlib.new(algorithm, archive).digest()).decode() != expected:
    sys.exit('get_axe.py: %s does not match the checksum in package-lock.json' % url)
with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
    script = tar.extractfile('package/axe.min.js').read()
os.makedirs(os.path.dirname(target), exist_ok=True)
with open(target + '.part', 'wb') as out:
    out.write(script)
os.replace(target + '.part', target)
with open(stamp, 'w') as out:
    out.write(version)
