#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The page in a real Chromium (Debian's, headless, driven by its ChromeDriver through
Selenium), served as any web server serves it: a live run, its key pressed on the page, gives
quavex-sim's standard output byte for byte, and hands the AudioWorklet quavex-sim's sound of the
same run (--key-delay-ms the wait's length) sample for sample, less the part of the wait's
silence the card had already played; each run at full speed, for the faults the page offers,
gives quavex-sim's output and exit code; the load time and the speed in the browser are
reported.

    tests/web/page_test.py SITE-DIR QUAVEX-SIM
"""
import http.server
import functools
import subprocess
import sys
import threading
import time
import wave
import math
import os
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

site, sim = sys.argv[1], sys.argv[2]
# --screenshot PATH: the page after its live run, as the README shows it.
screenshot = sys.argv[sys.argv.index('--screenshot') + 1] if '--screenshot' in sys.argv else None

class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


handler = functools.partial(QuietHandler, directory=site)

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = 'http://127.0.0.1:%d/' % server.server_address[1]

def chromium(*arguments):
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for argument in ('--headless=new', '--no-sandbox', '--disable-gpu', '--window-size=1100,900',
                     '--autoplay-policy=no-user-gesture-required', '--disable-dev-shm-usage') + arguments:
        options.add_argument(argument)
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)


driver = chromium()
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

def open_page(browser, again=False):
    """Loads the page, or loads it again, and waits until its module is ready; gives the wait
    for the page's next state ('waiting', 'ended')."""
    if again:
        browser.refresh()
    else:
        browser.get(url)
    status = browser.find_element(By.ID, 'status')
    wait = WebDriverWait(browser, 60)

    def until(state):
        wait.until(lambda d: status.get_attribute('data-state') == state)
    until('ready')
    return until


def quavex_sim(*options):
    """quavex-sim's run with these options, with no terminal and no input."""
    return subprocess.run(['setsid', sim] + list(options), stdin=subprocess.DEVNULL,
                          capture_output=True)


# The run as the page has it, without its sound and port lines (the downloads carry those).
RUN_SUMMARY = ('const r = window.lastRun; return {exitCode: r.exitCode, output: r.output, '
               'deviceTimeNs: r.deviceTimeNs, timesRealTime: r.timesRealTime};')


def wav_frames(path):
    with wave.open(path, 'rb') as wav:
        data = wav.readframes(wav.getnframes())
    return [int.from_bytes(data[i:i + 2], 'little', signed=True) for i in range(0, len(data), 2)]


def live_run():
    until = open_page(driver)
    driver.find_element(By.ID, 'microphone').click()  # off: the warbling tone, as quavex-sim's
    started = time.monotonic()
    driver.find_element(By.ID, 'run').click()
    until('waiting')
    time.sleep(0.8)  # the user takes their time
    ActionChains(driver).send_keys('k').perform()
    until('ended')
    wall = time.monotonic() - started
    events = driver.execute_script('return window.eventsSeen;')
    for expected_event in ('reset', 'command 11h (version)', 'command 42h (play)',
                           'command 5Ah (start)', 'command 52h (record)', 'command 10h (stop)',
                           'playback block, 256 bytes', 'recording block, 256 bytes'):
        if expected_event not in events:
            fail('live run: the port view never showed %r' % expected_event)
    key_ons = [e for e in events if e.startswith('FM register B0h = ') and int(e[-3:-1], 16) & 0x20]
    if len(key_ons) != 12:
        fail('live run: the port view showed %d key-ons of the scale\'s twelve notes' % len(key_ons))
    if any(event.startswith('access ') for event in events):
        fail('live run: the port view showed violations: %r' %
             [e for e in events if e.startswith('access ')][:3])
    if screenshot is not None:
        driver.save_screenshot(screenshot)
    run = driver.execute_script(RUN_SUMMARY)
    key = driver.execute_script('return window.keyWait;')
    handed = driver.execute_script(
        'return window.soundHanded.reduce((all, piece) => all.concat(Array.from(piece)), []);')
    downloads = {}
    for link in ('download-wav', 'download-vcd'):
        # What the page's download link gives: its blob's bytes.
        downloads[link] = bytes(driver.execute_async_script(
            'const done = arguments[arguments.length - 1];'
            'fetch(document.getElementById(arguments[0]).href).then((r) => r.arrayBuffer())'
            '.then((b) => done(Array.from(new Uint8Array(b))));', link))
    with tempfile.TemporaryDirectory() as work:
        path, vcd = os.path.join(work, 'run.wav'), os.path.join(work, 'run.vcd')
        native = quavex_sim('--key-delay-ms', str(key['waitedMs']), '--wav', path, '--vcd', vcd)
        expected = wav_frames(path)
        with open(vcd, 'rb') as file:
            if downloads['download-vcd'] != file.read():
                fail('live run: the page\'s VCD is not quavex-sim\'s')
        downloaded = os.path.join(work, 'page.wav')
        with open(downloaded, 'wb') as file:
            file.write(downloads['download-wav'])
        if wav_frames(downloaded) != expected:
            fail('live run: the page\'s WAV is not quavex-sim\'s sound')
    if run['output'].encode('latin-1') != native.stdout:
        fail('live run: the console differs from quavex-sim\'s output: %r' % run['output'][-80:])
    if run['exitCode'] != native.returncode:
        fail('live run: exit code %s, quavex-sim\'s %s' % (run['exitCode'], native.returncode))
    at, skip = key['atFrame'], int(key['framesToSkip'])
    expected = expected[:at] + expected[at + skip:]
    if handed != expected:
        first = next((i for i in range(min(len(handed), len(expected)))
                      if handed[i] != expected[i]), min(len(handed), len(expected)))
        fail('live run: the sound handed to the worklet differs from quavex-sim\'s from frame %d '
             '(%d frames against %d)' % (first, len(handed), len(expected)))
    device_s = run['deviceTimeNs'] / 1e9
    print('live run: %.1f s of device time in %.1f s of wall time (a key after %d ms, %d frames '
          'of its silence already played)' % (device_s, wall, key['waitedMs'],
                                               key['waitedMs'] * 48 - skip))
    if wall < device_s - 1:
        fail('live run: %.1f s of device time took only %.1f s: not paced' % (device_s, wall))


def frequency_hz(frames, rate_hz):
    crossings = [i for i in range(1, len(frames)) if frames[i - 1] < 0 <= frames[i]]
    if len(crossings) < 2:
        return 0
    return (len(crossings) - 1) * rate_hz / (crossings[-1] - crossings[0])


def microphone_run():
    """Chromium's fake microphone plays a 300 Hz tone: the recording's playback, the end of the
    sound, is that tone."""
    with tempfile.TemporaryDirectory() as work:
        tone = os.path.join(work, 'tone.wav')
        with wave.open(tone, 'wb') as wav:
            wav.setnchannels(1)
            wav.setsampwidth(2)
            wav.setframerate(48000)
            wav.writeframes(b''.join(int(12000 * math.sin(2 * math.pi * 300 * i / 48000))
                                     .to_bytes(2, 'little', signed=True)
                                     for i in range(48000 * 20)))
        browser = chromium('--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
                           '--use-file-for-fake-audio-capture=' + tone)
        try:
            until = open_page(browser)
            browser.find_element(By.ID, 'run').click()
            until('waiting')
            note = browser.find_element(By.ID, 'microphone-note').text
            if note != 'The device records from the microphone.':
                fail('microphone: the page says %r' % note)
            browser.find_element(By.ID, 'key').click()  # the key as a phone gives it: a tap
            until('ended')
            handed = browser.execute_script(
                'return window.soundHanded.reduce((all, p) => all.concat(Array.from(p)), []);')
        finally:
            browser.quit()
    # The last second and a half of the recording's playback, before the sound's tail.
    tail = handed[-int(48000 * 2.6):-int(48000 * 1.1)]
    heard = frequency_hz(tail, 48000)
    print('microphone: the recording played back at %.1f Hz' % heard)
    if abs(heard - 300) > 3:
        fail('microphone: the recording played back at %.1f Hz, not the 300 Hz it heard' % heard)


def restarted_run():
    """A fault chosen under a live run starts the run again with it."""
    until = open_page(driver)
    driver.find_element(By.ID, 'microphone').click()
    driver.find_element(By.ID, 'run').click()
    WebDriverWait(driver, 60).until(
        lambda d: 'FM demo...' in driver.find_element(By.ID, 'console').text)
    driver.find_element(By.ID, 'no-device').click()
    until('ended')
    run = driver.execute_script(RUN_SUMMARY)
    native = quavex_sim('--no-device')
    if run['output'].encode('latin-1') != native.stdout:
        fail('restart: the run started again with no device is not quavex-sim --no-device\'s: %r'
             % run['output'][-60:])
    shown = driver.find_element(By.ID, 'console').text
    if 'FM demo' in shown:
        fail('restart: the console still shows the run before the restart')
    else:
        print('restart: a fault chosen mid-run started the run again with it')


def offline_run():
    """Once loaded, the page works with the server gone."""
    driver.get(url)
    driver.execute_async_script('const done = arguments[arguments.length - 1];'
                                'navigator.serviceWorker.ready.then(() => done());')
    server.shutdown()
    server.server_close()
    until = open_page(driver, again=True)
    driver.find_element(By.ID, 'run-fast').click()
    until('ended')
    run = driver.execute_script(RUN_SUMMARY)
    native = quavex_sim()
    if run['output'].encode('latin-1') != native.stdout:
        fail('offline: the page without its server did not run as quavex-sim does')
    else:
        print('offline: the page ran with its server gone')


try:
    open_page(driver)
    print('the page is ready %.0f ms after it started to load' %
          driver.execute_script('return window.readyAfterMs;'))
    live_run()
    microphone_run()
    restarted_run()
    for name, controls, sim_options in CASES:
        until = open_page(driver)
        for control, value in controls.items():
            element = driver.find_element(By.ID, control)
            if isinstance(value, bool):
                if element.is_selected() != value:
                    element.click()
            else:
                element.clear()
                element.send_keys(str(value))
        driver.find_element(By.ID, 'run-fast').click()
        until('ended')
        run = driver.execute_script(RUN_SUMMARY)
        native = quavex_sim(*sim_options)
        if run['exitCode'] != native.returncode:
            fail('%s: exit code %s, quavex-sim\'s %s' % (name, run['exitCode'], native.returncode))
        if run['output'].encode('latin-1') != native.stdout:
            fail('%s: the console differs from quavex-sim\'s output: %r' % (name, run['output'][-80:]))
        shown = driver.find_element(By.ID, 'console').text
        if 'Kestrane Quavex Demonstration Program.' not in shown:
            fail('%s: the console panel does not show the banner: %r' % (name, shown[:80]))
        print('%s: %.1f times real time in Chromium' % (name, run['timesRealTime']))
    offline_run()  # last: it ends the server
finally:
    driver.quit()
    server.shutdown()

if failures:
    sys.exit(1)
print('the page gives quavex-sim\'s output and exit code, run for run, in Chromium')
