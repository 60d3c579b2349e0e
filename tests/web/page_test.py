#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The page in a real Chromium (Debian's, headless, driven by its ChromeDriver through
Selenium), served as any web server serves it: each run's console text is quavex-sim's standard
output, byte for byte, and its exit code quavex-sim's, for the faults the page offers; and the
run's speed in the browser is reported.

    tests/web/page_test.py SITE-DIR QUAVEX-SIM
"""
import http.server
import functools
import subprocess
import sys
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

site, sim = sys.argv[1], sys.argv[2]

class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


handler = functools.partial(QuietHandler, directory=site)

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = 'http://127.0.0.1:%d/' % server.server_address[1]

options = webdriver.ChromeOptions()
options.binary_location = '/usr/bin/chromium'
for argument in ('--headless=new', '--no-sandbox', '--disable-gpu', '--window-size=1100,900'):
    options.add_argument(argument)
driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
failures = 0


def fail(text):
    global failures
    print('FAIL: ' + text)
    failures += 1


# (name, the page's controls to set, quavex-sim's options)
CASES = [
    ('whole run', {}, []),
    ('no device', {'no-device': True}, ['--no-device']),
    ('unplugged', {'unplug-after': 500000}, ['--unplug-after', '500000']),
    ('busy stuck', {'busy-stuck-from': 40}, ['--busy-stuck-from', '40']),
    ('never ready', {'never-block-ready': True}, ['--never-block-ready']),
]

try:
    driver.get(url)
    wait = WebDriverWait(driver, 60)
    status = driver.find_element(By.ID, 'status')
    wait.until(lambda d: status.get_attribute('data-state') == 'ready')
    print('the page is ready %.0f ms after it started to load' %
          driver.execute_script('return window.readyAfterMs;'))
    for name, controls, sim_options in CASES:
        driver.get(url)
        status = driver.find_element(By.ID, 'status')
        wait.until(lambda d: status.get_attribute('data-state') == 'ready')
        for control, value in controls.items():
            element = driver.find_element(By.ID, control)
            if isinstance(value, bool):
                if element.is_selected() != value:
                    element.click()
            else:
                element.clear()
                element.send_keys(str(value))
        driver.find_element(By.ID, 'run').click()
        wait.until(lambda d: status.get_attribute('data-state') == 'ended')
        run = driver.execute_script('return window.lastRun;')
        native = subprocess.run(['setsid', sim] + sim_options, stdin=subprocess.DEVNULL,
                                capture_output=True)
        if run['exitCode'] != native.returncode:
            fail('%s: exit code %s, quavex-sim\'s %s' % (name, run['exitCode'], native.returncode))
        if run['output'].encode('latin-1') != native.stdout:
            fail('%s: the console differs from quavex-sim\'s output: %r' % (name, run['output'][-80:]))
        shown = driver.find_element(By.ID, 'console').text
        if 'Kestrane Quavex Demonstration Program.' not in shown:
            fail('%s: the console panel does not show the banner: %r' % (name, shown[:80]))
        print('%s: %.1f times real time in Chromium' % (name, run['timesRealTime']))
finally:
    driver.quit()
    server.shutdown()

if failures:
    sys.exit(1)
print('the page gives quavex-sim\'s output and exit code, run for run, in Chromium')
