#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The page in a real Chromium (Debian's, headless, driven by its ChromeDriver through
Selenium), served as any web server serves it, used as a user would:

- a live run, its key pressed on the page, gives quavex-sim's standard output byte for byte and
  hands the AudioWorklet quavex-sim's sound of the same run (--key-delay-ms the wait's length)
  sample for sample, less the part of the wait's silence the card had already played; its
  downloads are quavex-sim's WAV and VCD; its player plays that WAV;
- every fault, live, takes as long on the wall clock as in device time, and the port view shows
  each event about when its device time comes;
- a table of interactions (double clicks on each button, Run during the microphone prompt, a
  control changed after the end or stepped under a run, a restart and a stop mid-sound, two live
  runs in a row with their sound compared) each gives exactly one run;
- the key wait lets Tab, Shift and F5 through; number fields out of bounds or not whole are
  refused with a message; the faults travel in the page's address;
- axe-core finds nothing serious or critical at any stage of a run, light and dark, desktop and
  phone, and every control is a 44 px target on a phone;
- each run at full speed, for the faults the page offers, gives quavex-sim's output and exit
  code, and its speed is reported beside quavex-sim's own;
- once loaded, the page works with its server gone, or answering nothing.

The browser's log holds no error at the end of any case.

    tests/web/page_test.py SITE-DIR QUAVEX-SIM [--screenshot PATH] [--only CHECK,...]
"""
import base64
import functools
import hashlib
import http.server
import math
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import wave

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

site, sim = sys.argv[1], sys.argv[2]
# --screenshot PATH: the page's first view after its live run, as the README shows it.
screenshot = sys.argv[sys.argv.index('--screenshot') + 1] if '--screenshot' in sys.argv else None
# --only NAME,...: only these checks (the procedures below).
only = sys.argv[sys.argv.index('--only') + 1].split(',') if '--only' in sys.argv else None
AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'node_modules', 'axe-core',
                   'axe.min.js')
if not os.path.exists(AXE):
    sys.exit('%s: missing (tests/web/get_axe.py fetches it)' % AXE)
# Far above what any state takes on a loaded machine: only "not never".
PATIENCE_S = 120
# A run shorter than this in device time (the program finding no device) gets no speed figure.
SHORTEST_TIMED_RUN_S = 0.5


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class SlowHandler(QuietHandler):
    """A slow link: each answer in pieces of 16 kB, 0.1 s apart."""
    def copyfile(self, source, outputfile):
        while True:
            piece = source.read(16384)
            if not piece:
                break
            outputfile.write(piece)
            outputfile.flush()
            time.sleep(0.1)


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0),
                                         functools.partial(QuietHandler, directory=site))
threading.Thread(target=server.serve_forever, daemon=True).start()
url = 'http://127.0.0.1:%d/' % server.server_address[1]


def chromium(*arguments):
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    flags = ['--headless=new', '--disable-gpu', '--window-size=1100,900',
             '--autoplay-policy=no-user-gesture-required', '--disable-dev-shm-usage',
             '--no-first-run', '--disable-background-networking', '--disable-component-update',
             '--disable-sync']
    if hasattr(os, 'geteuid') and os.geteuid() == 0:
        flags.append('--no-sandbox')
    for argument in flags + list(arguments):
        options.add_argument(argument)
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)


driver = chromium()
failures = 0


def fail(text):
    global failures
    print('FAIL: ' + text)
    failures += 1


def browser_errors(browser, case):
    """Every error in the browser's log since the last look fails the case."""
    for entry in browser.get_log('browser'):
        if entry['level'] == 'SEVERE':
            fail('%s: the browser logged an error: %s' % (case, entry['message']))


def state(browser):
    return browser.find_element(By.ID, 'status').get_attribute('data-state')


def until(browser, *states):
    WebDriverWait(browser, PATIENCE_S).until(lambda d: state(d) in states)


def until_true(browser, script, *arguments):
    return WebDriverWait(browser, PATIENCE_S).until(
        lambda d: d.execute_script('return ' + script, *arguments))


def open_page(browser=None, query='', again=False):
    """Loads the page (or loads it again) and waits until its module is ready."""
    browser = browser or driver
    if again:
        browser.refresh()
    else:
        browser.get(url + query)
    until(browser, 'ready')
    return browser


def click(id_, browser=None):
    (browser or driver).find_element(By.ID, id_).click()


def quavex_sim(*options, cwd=None):
    """quavex-sim's run with these options, with no terminal and no input."""
    return subprocess.run(['setsid', sim] + list(options), stdin=subprocess.DEVNULL,
                          capture_output=True, cwd=cwd)


# The run as the page has it, without its sound and port lines (the downloads carry those).
RUN_SUMMARY = ('const r = window.lastRun; return {exitCode: r.exitCode, output: r.output, '
               'deviceTimeNs: r.deviceTimeNs, timesRealTime: r.timesRealTime, '
               'soundBy: r.soundBy};')
HANDED = 'return window.soundHanded.reduce((all, piece) => all.concat(Array.from(piece)), []);'
COUNTS = ('return {started: window.runsStarted, ended: window.runsEnded, '
          'refused: window.refusals, keys: window.keysSent};')


def wav_frames(path):
    with wave.open(path, 'rb') as wav:
        data = wav.readframes(wav.getnframes())
    return [int.from_bytes(data[i:i + 2], 'little', signed=True) for i in range(0, len(data), 2)]


def download(browser, link):
    """What the page's download link gives: its blob's bytes."""
    return bytes(browser.execute_async_script(
        'const done = arguments[arguments.length - 1];'
        'fetch(document.getElementById(arguments[0]).href).then((r) => r.arrayBuffer())'
        '.then((b) => done(Array.from(new Uint8Array(b))));', link))


def microphone_off(browser=None):
    element = (browser or driver).find_element(By.ID, 'microphone')
    if element.is_selected():
        element.click()  # the warbling tone, as quavex-sim records it


def press_key_after(seconds, browser=None):
    browser = browser or driver
    until(browser, 'waiting')
    time.sleep(seconds)  # the user takes their time: any length will do
    ActionChains(browser).send_keys('k').perform()


def check_sound(case, browser, native_wav):
    """The frames handed to the worklet are quavex-sim's, less the wait's silence the card had
    already played; gives the frames of that silence played."""
    key = browser.execute_script('return window.keyWait;')
    handed = browser.execute_script(HANDED)
    expected = wav_frames(native_wav)
    # Of the wait's silence, what the card did not play from the sound queued at the prompt.
    waited = key['waitedMs'] * 48
    unplayed = waited - min(waited, key['playedFromQueue'])
    if key['framesToSkip'] != unplayed:
        fail('%s: the module skipped %r frames of the key wait\'s %d, not the %d the card had '
             'not played' % (case, key['framesToSkip'], waited, unplayed))
    at, skip = key['atFrame'], int(key['framesToSkip'])
    expected = expected[:at] + expected[at + skip:]
    if handed != expected:
        first = next((i for i in range(min(len(handed), len(expected)))
                      if handed[i] != expected[i]), min(len(handed), len(expected)))
        fail('%s: the sound handed to the worklet differs from quavex-sim\'s from frame %d '
             '(%d frames against %d)' % (case, first, len(handed), len(expected)))
    return key['waitedMs'] * 48 - skip


def check_live(case, browser, options=(), wall=None):
    """The live run just ended against quavex-sim's: console, exit code, sound; the wall time it
    took against its device time; the port view's events in step with the sound."""
    run = browser.execute_script(RUN_SUMMARY)
    key = browser.execute_script('return window.keyWait;')
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, 'run.wav')
        delay = ['--key-delay-ms', str(key['waitedMs'])] if key is not None else []
        native = quavex_sim(*options, *delay, '--wav', path)
        if run['output'].encode('latin-1') != native.stdout:
            fail('%s: the console differs from quavex-sim\'s: %r' % (case, run['output'][-80:]))
        if run['exitCode'] != native.returncode:
            fail('%s: exit code %s, quavex-sim\'s %s' % (case, run['exitCode'], native.returncode))
        already_played = check_sound(case, browser, path) if key is not None else None
    device_s = run['deviceTimeNs'] / 1e9
    if wall is not None and wall < device_s - 0.5:
        fail('%s: %.1f s of device time took only %.1f s of wall time: not paced' %
             (case, device_s, wall))
    # Each event reaches the page no earlier than the device's lead over the wall clock allows
    # (a batch of events would come all at the time of the first).
    early = browser.execute_script(
        'return Math.max(0, ...window.eventsTimed.map((e) => e.t - e.wall));')
    if early > 1.0:
        fail('%s: an event reached the page %.1f s before its device time' % (case, early))
    return device_s, already_played


def live_run():
    open_page()
    microphone_off()
    started = time.monotonic()
    click('run')
    if driver.switch_to.active_element.get_attribute('id') != 'console':
        fail('live run: focus is not on the console once Run is off')
    until(driver, 'waiting')
    if driver.switch_to.active_element.get_attribute('id') != 'key':
        fail('live run: focus is not on the key button at the prompt')
    # Tab, Shift and F5 go on to the page and the browser; the wait takes only a real key.
    driver.execute_script('window.keysSeen = []; window.addEventListener("keydown", '
                          '(e) => window.keysSeen.push([e.key, e.defaultPrevented]));')
    ActionChains(driver).send_keys(Keys.TAB).send_keys(Keys.SHIFT).send_keys(Keys.F5).perform()
    seen = driver.execute_script('return window.keysSeen;')
    if any(prevented for _, prevented in seen) or state(driver) != 'waiting':
        fail('live run: the key wait took one of Tab, Shift, F5: %r' % seen)
    ActionChains(driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
    if driver.switch_to.active_element.get_attribute('id') != 'key':
        fail('live run: Tab and Shift-Tab did not move focus away and back to the key button')
    time.sleep(0.5)
    ActionChains(driver).send_keys('k').perform()
    if state(driver) == 'waiting' or 'waits for a key' in driver.find_element(By.ID, 'status').text:
        fail('live run: the status still says the program waits for a key after the key')
    until(driver, 'ended')
    wall = time.monotonic() - started
    focused = driver.switch_to.active_element
    if focused.get_attribute('id') != 'run':
        fail('live run: focus is on %s %r after the run, not back on Run' %
             (focused.tag_name, focused.get_attribute('id')))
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
    untimed = driver.execute_script('return [...document.querySelectorAll("#events li")]'
                                    '.map((li) => li.textContent).filter((t) => !/^\\d+\\.\\d{6} s /.test(t));')
    if untimed:
        fail('live run: events shown without a time: %r' % untimed[:3])
    inverted = driver.execute_script('return [...document.querySelectorAll("#lines .inverted")]'
                                     '.map((s) => s.firstChild.textContent);')
    if sorted(inverted) != ['AUTOFD', 'BUSY', 'SELECTIN', 'STROBE']:
        fail('live run: the lines shown inverted are %r' % inverted)
    if screenshot is not None:
        # The first view of a desktop's window after the run: what it is, Run, the console and
        # the picture of the run's sound.
        driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
            'width': 1280, 'height': 800, 'deviceScaleFactor': 1, 'mobile': False})
        driver.execute_script('window.scrollTo(0, 0);')
        shot = driver.execute_cdp_cmd('Page.captureScreenshot', {
            'clip': {'x': 0, 'y': 0, 'width': 1280, 'height': 800, 'scale': 1}})
        driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})
        with open(screenshot, 'wb') as file:
            file.write(base64.b64decode(shot['data']))
    with tempfile.TemporaryDirectory() as work:
        key = driver.execute_script('return window.keyWait;')
        path, vcd = os.path.join(work, 'run.wav'), os.path.join(work, 'run.vcd')
        quavex_sim('--key-delay-ms', str(key['waitedMs']), '--wav', path, '--vcd', vcd)
        with open(vcd, 'rb') as file:
            if download(driver, 'download-vcd') != file.read():
                fail('live run: the page\'s VCD is not quavex-sim\'s')
        downloaded = os.path.join(work, 'page.wav')
        with open(downloaded, 'wb') as file:
            file.write(download(driver, 'download-wav'))
        frames = wav_frames(downloaded)
        if frames != wav_frames(path):
            fail('live run: the page\'s WAV is not quavex-sim\'s sound')
    # The player beside the download plays the same file, the whole of it.
    duration = driver.execute_async_script(
        'const done = arguments[arguments.length - 1]; const p = document.getElementById("player");'
        'if (p.src !== document.getElementById("download-wav").href) done(-1);'
        'p.preload = "metadata"; p.onloadedmetadata = () => done(p.duration); p.load();')
    if abs(duration - len(frames) / 48000) > 0.01:
        fail('live run: the player plays %.2f s, the run\'s sound is %.2f s' %
             (duration, len(frames) / 48000))
    device_s, already_played = check_live('live run', driver, wall=wall)
    print('live run: %.1f s of device time in %.1f s of wall time (%d frames of the key wait\'s '
          'silence already played)' % (device_s, wall, already_played))
    browser_errors(driver, 'live run')


# (name, the page's controls to set, quavex-sim's options), for the live pacing and full speed.
CASES = [
    ('whole run', {}, []),
    ('no device', {'no-device': True}, ['--no-device']),
    ('unplugged', {'unplug-after': 500000}, ['--unplug-after', '500000']),
    ('busy stuck', {'busy-stuck-from': 40}, ['--busy-stuck-from', '40']),
    ('slow', {'slow': 20}, ['--slow', '20']),
    ('never ready', {'never-block-ready': True}, ['--never-block-ready']),
]


def set_controls(controls, browser=None):
    browser = browser or driver
    for control, value in controls.items():
        element = browser.find_element(By.ID, control)
        if isinstance(value, bool):
            if element.is_selected() != value:
                element.click()
        else:
            element.clear()
            element.send_keys(str(value), Keys.ENTER)


def live_faults():
    """Every fault, live: as long on the wall clock as in device time."""
    for name, controls, options in CASES[1:]:
        open_page()
        microphone_off()
        set_controls(controls)
        started = time.monotonic()
        click('run')
        until(driver, 'waiting', 'ended')
        if state(driver) == 'waiting':
            press_key_after(0.2)
        until(driver, 'ended')
        wall = time.monotonic() - started
        device_s, _ = check_live('live, ' + name, driver, options=options, wall=wall)
        print('live, %s: %.1f s of device time in %.1f s of wall time' % (name, device_s, wall))
        browser_errors(driver, 'live, ' + name)


def sound_started():
    """Until the worklet has played some of the run's sound."""
    until_true(driver, 'window.workletPlayed > 4800')


# The interactions: each a procedure on a fresh page that ends with its run ended, and the
# number of runs the page may have started (a restart starts a second after stopping the first).
def double_click_run():
    ActionChains(driver).double_click(driver.find_element(By.ID, 'run')).perform()
    press_key_after(0.2)


def double_click_fast():
    ActionChains(driver).double_click(driver.find_element(By.ID, 'run-fast')).perform()


def double_click_key():
    click('run')
    until(driver, 'waiting')
    ActionChains(driver).double_click(driver.find_element(By.ID, 'key')).perform()


def run_during_microphone_prompt():
    # The prompt (at the program's key prompt) stays open until the test answers it, as a user
    # takes their time.
    driver.execute_script(
        'const real = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);'
        'window.microphoneAsked = 0;'
        'navigator.mediaDevices.getUserMedia = (c) => new Promise((resolve, reject) => {'
        '  window.microphoneAsked++; window.answerMicrophone = () => resolve(real(c)); });')
    driver.find_element(By.ID, 'microphone').click()  # on again
    click('run')
    until_true(driver, 'window.microphoneAsked === 1')
    for id_ in ('run', 'run-fast'):
        ActionChains(driver).click(driver.find_element(By.ID, id_)).perform()
        driver.execute_script('document.getElementById(arguments[0]).click();', id_)
    driver.execute_script('window.answerMicrophone();')
    press_key_after(0.2)


def control_after_end():
    click('run-fast')
    until(driver, 'ended')
    set_controls({'no-device': True, 'slow': 7})
    driver.find_element(By.ID, 'busy-stuck-from').send_keys(Keys.ARROW_UP, Keys.TAB)


def steps_under_run():
    """Arrow-key steps in a number field under a run restart it once, when the field is left."""
    click('run')
    until(driver, 'waiting')
    field = driver.find_element(By.ID, 'slow')
    field.send_keys(Keys.ARROW_UP, Keys.ARROW_UP, Keys.ARROW_UP)
    if driver.execute_script(COUNTS)['started'] != 1:
        fail('steps: an arrow-key step restarted the run')
    field.send_keys(Keys.TAB)
    press_key_after(0.2)


def restart_mid_sound():
    click('run')
    sound_started()
    click('never-block-ready')
    until(driver, 'running', 'waiting', 'ended')
    # The old run's sound is gone from the worklet: the new run's count starts from nothing.
    first = until_true(driver, 'window.workletFirstReport')
    if first['played'] != 0 or first['queued'] != 0:
        fail('restart: the worklet went on with the old run: %r' % first)


def stop_mid_sound():
    click('run')
    sound_started()
    ActionChains(driver).double_click(driver.find_element(By.ID, 'stop')).perform()
    until(driver, 'stopped')
    until_true(driver, 'window.workletQueued === 0')
    until(driver, 'stopped', 'ready')
    until_true(driver, '!document.getElementById("run-fast").disabled')
    if driver.switch_to.active_element.tag_name == 'body':
        fail('stop: focus dropped to the page\'s body')
    click('run-fast')


INTERACTIONS = [
    ('double click on Run', double_click_run, 1, []),
    ('double click on Run at full speed', double_click_fast, 1, []),
    ('double click on the key button', double_click_key, 1, []),
    ('Run during the microphone prompt', run_during_microphone_prompt, 1, []),
    ('a control changed after the end', control_after_end, 1, []),
    ('arrow-key steps under a run', steps_under_run, 2, ['--slow', '4']),
    ('a restart mid-sound', restart_mid_sound, 2, ['--never-block-ready']),
    ('a double click on Stop mid-sound', stop_mid_sound, 2, []),
]


def interactions():
    for name, act, started, options in INTERACTIONS:
        open_page()
        microphone_off()
        driver.execute_script(
            'window.keysSent = 0; document.getElementById("key").addEventListener("click", '
            '() => window.keysSent++);')
        act()
        until(driver, 'ended')
        # A run the page would start late would have done so by now: the worker is ready.
        until_true(driver, '!document.getElementById("run").disabled')
        counts = driver.execute_script(COUNTS)
        if counts['started'] != started or counts['ended'] != 1 or counts['refused'] != 0:
            fail('%s: %d runs started (%d expected), %d ended, %d refused by the worker' %
                 (name, counts['started'], started, counts['ended'], counts['refused']))
        run = driver.execute_script(RUN_SUMMARY)
        key = driver.execute_script('return window.keyWait;')
        delay = ['--key-delay-ms', str(key['waitedMs'])] if key is not None else []
        if name == 'a control changed after the end':
            delay = []
        native = quavex_sim(*options, *delay)
        if run['output'].encode('latin-1') != native.stdout:
            fail('%s: the run is not quavex-sim\'s: %r' % (name, run['output'][-80:]))
        if driver.execute_script('return window.soundOverruns;'):
            fail('%s: the worklet played more of a run than it was handed' % name)
        browser_errors(driver, name)
        print('%s: one run' % name)


def two_live_runs():
    """Two live runs in a row on one page: each its own sound, the second's key wait counted
    from its own frames."""
    open_page()
    microphone_off()
    played = []
    for delay in (0.3, 1.0):
        click('run')
        press_key_after(delay)
        until(driver, 'ended')
        until_true(driver, '!document.getElementById("run").disabled')
        _, already_played = check_live('two live runs', driver)
        played.append(already_played)
    # The sound queued at each prompt plays during the wait: some of its silence, never more than
    # the device's lead and the card's buffer.
    if not all(0 < frames < 48000 for frames in played):
        fail('two live runs: the key waits\' silence already played was %r frames' % played)
    print('two live runs: %r frames of the key waits\' silence already played' % played)
    browser_errors(driver, 'two live runs')


# (the field, what is typed, whether the page takes it)
FIELD_VALUES = [
    ('slow', '5000', False), ('slow', '0', False), ('slow', '2.5', False), ('slow', '1000', True),
    ('unplug-after', '-1', False), ('unplug-after', '1e30', False), ('unplug-after', '', False),
    ('busy-stuck-from', '4294967296', False), ('busy-stuck-from', '12', True),
]


def validation():
    for field, typed, taken in FIELD_VALUES:
        open_page()
        element = driver.find_element(By.ID, field)
        element.clear()
        if typed:
            element.send_keys(typed)
        click('run-fast')
        message = driver.find_element(By.ID, 'fault-message').text
        started = driver.execute_script(COUNTS)['started']
        invalid = element.get_attribute('aria-invalid') == 'true'
        if taken and (started != 1 or message or invalid):
            fail('fields: %s %r refused: %r' % (field, typed, message))
        if not taken and (started != 0 or not message or not invalid):
            fail('fields: %s %r taken (%d runs, message %r)' % (field, typed, started, message))
        if taken:
            until(driver, 'ended')
        browser_errors(driver, 'fields')
    print('fields: %d values, each taken or refused with a message' % len(FIELD_VALUES))


def address():
    """The faults travel in the address: a link opens the page with them, and a change is
    written back."""
    open_page(query='?no-device=on&slow=3&microphone=off')
    if not driver.find_element(By.ID, 'no-device').is_selected() or \
            driver.find_element(By.ID, 'slow').get_attribute('value') != '3' or \
            driver.find_element(By.ID, 'microphone').is_selected():
        fail('address: the page did not take its faults from its address')
    click('run-fast')
    until(driver, 'ended')
    if driver.execute_script(RUN_SUMMARY)['output'].encode('latin-1') != \
            quavex_sim('--no-device', '--slow', '3').stdout:
        fail('address: the run is not the one its address asks for')
    click('no-device')
    click('never-block-ready')
    search = driver.execute_script('return location.search;')
    if search != '?never-block-ready=on&microphone=off&slow=3':
        fail('address: after the changes the address is %r' % search)
    browser_errors(driver, 'address')
    print('address: the faults travel in the page\'s address (%s)' % search)


def axe_check(browser, stage):
    violations = browser.execute_async_script(
        'const done = arguments[arguments.length - 1];'
        'axe.run(document, {runOnly: {type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", '
        '"wcag21aa"]}}).then((r) => done(r.violations.filter((v) => v.impact === "serious" || '
        'v.impact === "critical").map((v) => [v.id, v.help, v.nodes.map((n) => n.target)])));')
    for rule, text, targets in violations:
        fail('accessibility, %s: %s (%s) at %s' % (stage, rule, text, targets[:3]))
    return len(violations)


def accessibility():
    """axe-core at each stage of a run, in the light and the dark scheme, at a desktop's and a
    phone's size; at the phone's, every control at least 44 px each way."""
    with open(AXE, encoding='utf-8') as file:
        axe = file.read()
    stages = findings = 0
    for scheme in ('light', 'dark'):
        for width, height in ((1100, 900), (390, 844)):
            driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {
                'features': [{'name': 'prefers-color-scheme', 'value': scheme}]})
            driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
                'width': width, 'height': height, 'deviceScaleFactor': 1,
                'mobile': width < 600})
            where = '%s, %dx%d' % (scheme, width, height)
            open_page()
            microphone_off()
            driver.execute_script(axe)
            findings += axe_check(driver, where + ', ready')
            click('run')
            until(driver, 'running')
            findings += axe_check(driver, where + ', running')
            until(driver, 'waiting')
            findings += axe_check(driver, where + ', the key wait')
            ActionChains(driver).send_keys('k').perform()
            until(driver, 'ended')
            findings += axe_check(driver, where + ', ended')
            driver.find_element(By.ID, 'slow').clear()
            click('run-fast')
            findings += axe_check(driver, where + ', a field refused')
            driver.find_element(By.ID, 'slow').send_keys('1')
            click('run-fast')
            until(driver, 'ended')
            findings += axe_check(driver, where + ', after a run at full speed')
            stages += 6
            if width < 600:
                small = driver.execute_script(
                    'return [...document.querySelectorAll("button, fieldset label, #volume-label,'
                    ' #result a, input[type=number]")].filter((e) => e.offsetParent !== null)'
                    '.map((e) => [e.id || e.textContent.trim(), e.getBoundingClientRect()])'
                    '.filter(([, r]) => r.width < 44 || r.height < 44)'
                    '.map(([n, r]) => n + " " + Math.round(r.width) + "x" + Math.round(r.height));')
                if small:
                    fail('accessibility, %s: targets under 44 px: %r' % (where, small))
            dark = driver.execute_script(
                'return getComputedStyle(document.body).backgroundColor;') == 'rgb(18, 18, 18)'
            if dark != (scheme == 'dark'):
                fail('accessibility, %s: the page\'s scheme does not follow the system\'s' % where)
            browser_errors(driver, 'accessibility, ' + where)
    driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})
    driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {'features': []})
    # The logs scroll from the keyboard: each can take focus.
    for id_ in ('console', 'line-history', 'events'):
        driver.find_element(By.ID, id_).click()
        driver.execute_script('document.getElementById(arguments[0]).focus();', id_)
        if driver.switch_to.active_element.get_attribute('id') != id_:
            fail('accessibility: %s cannot take focus' % id_)
    print('accessibility: %d stages, light and dark, desktop and phone: %d serious or critical '
          'findings' % (stages, findings))


def pitch_hz(frames, rate_hz, low_hz=100, high_hz=1000):
    """The strongest frequency: the peak of the spectrum, which a gap in the sound (a busy
    machine's microphone late, and the device recording silence meanwhile) does not move, as it
    would a count of zero crossings."""
    group = 8  # decimated first: the tones looked for are far below rate_hz / 16
    decimated = [sum(frames[i:i + group]) / group for i in range(0, len(frames) - group + 1, group)]
    rate = rate_hz / group

    def strength(hz):
        # Goertzel's recurrence: the spectrum's magnitude at one frequency.
        coefficient = 2 * math.cos(2 * math.pi * hz / rate)
        before = earlier = 0.0
        for x in decimated:
            before, earlier = x + coefficient * before - earlier, before
        return before * before + earlier * earlier - coefficient * before * earlier

    def peak(hzs):
        return max(hzs, key=strength)

    coarse = peak([low_hz + 2 * i for i in range(int((high_hz - low_hz) / 2) + 1)])
    return peak([coarse - 2 + 0.05 * i for i in range(81)])


def microphone_browser(work):
    """A browser of its own whose fake microphone plays a 300 Hz tone (its file in work)."""
    tone = os.path.join(work, 'tone.wav')
    with wave.open(tone, 'wb') as wav:
        wav.setnchannels(1)
        wav.setsampwidth(2)
        wav.setframerate(48000)
        wav.writeframes(b''.join(int(12000 * math.sin(2 * math.pi * 300 * i / 48000))
                                 .to_bytes(2, 'little', signed=True)
                                 for i in range(48000 * 20)))
    return chromium('--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
                    '--use-file-for-fake-audio-capture=' + tone)


def microphone_run():
    """Chromium's fake microphone plays a 300 Hz tone: the recording's playback, the end of the
    sound, is that tone."""
    with tempfile.TemporaryDirectory() as work:
        browser = microphone_browser(work)
        try:
            open_page(browser)
            click('run', browser)
            until(browser, 'waiting')
            # The microphone is asked for at the prompt: the key once it records.
            until_true(browser, 'document.getElementById("microphone-note").textContent === '
                       '"The device records from the microphone."')
            click('key', browser)  # the key as a phone gives it: a tap
            until(browser, 'ended')
            handed = browser.execute_script(HANDED)
            browser_errors(browser, 'microphone')
        finally:
            browser.quit()
    # The last second and a half of the recording's playback, before the sound's tail.
    tail = handed[-int(48000 * 2.6):-int(48000 * 1.1)]
    heard = pitch_hz(tail, 48000)
    print('microphone: the recording played back at %.1f Hz' % heard)
    if abs(heard - 300) > 3:
        fail('microphone: the recording played back at %.1f Hz, not the 300 Hz it heard' % heard)


def full_speed():
    """Each run at full speed against quavex-sim's; the speed of each beside quavex-sim's in the
    same sitting, quavex-sim writing the same sound and port lines (of the whole run, the median
    of five, rounds interleaved, the machine being shared)."""
    for name, controls, options in CASES:
        open_page()
        set_controls(controls)
        page_walls, native_walls = [], []
        with tempfile.TemporaryDirectory() as work:
            for _ in range(5 if name == 'whole run' else 1):
                click('run-fast')
                until(driver, 'ended')
                until_true(driver, '!document.getElementById("run-fast").disabled')
                run = driver.execute_script(RUN_SUMMARY)
                page_walls.append(run['deviceTimeNs'] / 1e9 / run['timesRealTime'])
                started = time.monotonic()
                quavex_sim(*options, '--wav', os.path.join(work, 'run.wav'), '--vcd',
                           os.path.join(work, 'run.vcd'))
                native_walls.append(time.monotonic() - started)
            if run['soundBy'] != 'sound worker':
                fail('full speed, %s: the sound made by the %s, not the sound worker' %
                     (name, run['soundBy']))
            downloads_are_quavex_sims_sound(driver, 'full speed, ' + name, work)
        native = quavex_sim(*options)
        page_wall = sorted(page_walls)[len(page_walls) // 2]
        native_wall = sorted(native_walls)[len(native_walls) // 2]
        if run['exitCode'] != native.returncode:
            fail('%s: exit code %s, quavex-sim\'s %s' % (name, run['exitCode'], native.returncode))
        if run['output'].encode('latin-1') != native.stdout:
            fail('%s: the console differs from quavex-sim\'s output: %r' % (name, run['output'][-80:]))
        shown = driver.find_element(By.ID, 'console').text
        if 'Kestrane Quavex Demonstration Program.' not in shown:
            fail('%s: the console panel does not show the banner: %r' % (name, shown[:80]))
        # The port view after a run at full speed: its lines, and every event with its time.
        events = driver.execute_script('return window.eventsSeen;')
        if name != 'no device' and 'command 11h (version)' not in events:
            fail('%s: the port view shows nothing after a run at full speed' % name)
        device_s = run['deviceTimeNs'] / 1e9
        if device_s < SHORTEST_TIMED_RUN_S:
            # No device: the program ends after a few thousand accesses; a speed means nothing.
            print('%s: over at once, so no speed figure' % name)
        else:
            print('%s: %.1f times real time in Chromium, quavex-sim writing the same WAV and VCD '
                  '%.1f times: the page takes %.2f times as long' %
                  (name, device_s / page_wall, device_s / native_wall, page_wall / native_wall))
        browser_errors(driver, 'full speed, ' + name)


def downloads_are_quavex_sims_sound(browser, case, work):
    """The run's WAV and VCD, as downloaded, are quavex-sim's run.wav and run.vcd in work: the
    WAV's frames, the VCD byte for byte."""
    downloaded = os.path.join(work, 'page.wav')
    with open(downloaded, 'wb') as file:
        file.write(download(browser, 'download-wav'))
    if wav_frames(downloaded) != wav_frames(os.path.join(work, 'run.wav')):
        fail('%s: the page\'s WAV is not quavex-sim\'s sound' % case)
    with open(os.path.join(work, 'run.vcd'), 'rb') as file:
        if download(browser, 'download-vcd') != file.read():
            fail('%s: the page\'s VCD is not quavex-sim\'s' % case)


# The second worker failing once it has started: at the first records of a run.
FAILING_SOUND_WORKER = b"""
const replay = onmessage;
onmessage = (event) => {
  if (event.data.records !== undefined) throw new Error('the sound worker fails');
  return replay(event);
};
"""


class SoundWorkerHandler(QuietHandler):
    """The site with its second worker not to be had (as where a worker cannot start another),
    or failing mid-run."""
    how = None

    def do_GET(self):
        if not self.path.split('?')[0].endswith('/sound_worker.js') or self.how is None:
            super().do_GET()
        elif self.how == 'missing':
            self.send_error(404)
        else:
            with open(os.path.join(site, 'sound_worker.js'), 'rb') as file:
                body = file.read() + FAILING_SOUND_WORKER
            self.send_response(200)
            self.send_header('Content-Type', 'text/javascript')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)


def full_speed_alone():
    """Without the second worker, or with one that fails in the run, the module makes a run's
    sound itself, and the same."""
    for how, case in (('missing', 'no sound worker'), ('failing', 'the sound worker failing')):
        handler = type('Handler', (SoundWorkerHandler,), {'how': how})
        alone = http.server.ThreadingHTTPServer(
            ('127.0.0.1', 0), functools.partial(handler, directory=site))
        threading.Thread(target=alone.serve_forever, daemon=True).start()
        browser = chromium()
        try:
            browser.get('http://127.0.0.1:%d/' % alone.server_address[1])
            until(browser, 'ready')
            click('run-fast', browser)
            until(browser, 'ended')
            run = browser.execute_script(RUN_SUMMARY)
            if run['soundBy'] != 'module':
                fail('full speed, %s: the sound made by the %s' % (case, run['soundBy']))
            with tempfile.TemporaryDirectory() as work:
                native = quavex_sim('--wav', os.path.join(work, 'run.wav'), '--vcd',
                                    os.path.join(work, 'run.vcd'))
                if run['output'].encode('latin-1') != native.stdout:
                    fail('full speed, %s: the console differs from quavex-sim\'s' % case)
                downloads_are_quavex_sims_sound(browser, 'full speed, ' + case, work)
            print('full speed, %s: the module made quavex-sim\'s sound' % case)
        finally:
            browser.quit()
            alone.shutdown()
            alone.server_close()


def hang_server():
    """The server is gone; in its place, one that takes connections and never answers."""
    port = server.server_address[1]
    server.shutdown()
    server.server_close()
    silent = socket.socket()
    silent.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    silent.bind(('127.0.0.1', port))
    silent.listen(64)
    return silent


def offline_run():
    """Once loaded, the page works with its server answering nothing, and with it gone."""
    driver.get(url)
    driver.execute_async_script('const done = arguments[arguments.length - 1];'
                                'navigator.serviceWorker.ready.then(() => done());')
    until(driver, 'ready')
    silent = hang_server()
    for how in ('a server that never answers', 'no server'):
        open_page(again=True)
        click('run-fast')
        until(driver, 'ended')
        if driver.execute_script(RUN_SUMMARY)['output'].encode('latin-1') != quavex_sim().stdout:
            fail('offline, %s: the page did not run as quavex-sim does' % how)
        else:
            print('offline: the page ran with %s' % how)
        silent.close()
    browser_errors(driver, 'offline')


# What a visitor meets, a row for each thing: (what, the procedure that checks it).
STATES_SEEN = ('window.statesSeen = []; new MutationObserver(() => window.statesSeen.push('
               'document.getElementById("status").dataset.state)).observe('
               'document.getElementById("status"), {attributes: true});'
               'window.stepsSeen = []; const step = document.getElementById("step");'
               'if (step) new MutationObserver(() => window.stepsSeen.push(step.textContent))'
               '.observe(step, {childList: true, characterData: true, subtree: true});')


def held_enter(browser):
    """Enter held down: the keyboard's repeats, then its release."""
    for repeat in range(8):
        browser.execute_cdp_cmd('Input.dispatchKeyEvent', {
            'type': 'keyDown', 'key': 'Enter', 'code': 'Enter', 'windowsVirtualKeyCode': 13,
            'text': '\r', 'autoRepeat': repeat > 0})
        time.sleep(0.03)
    browser.execute_cdp_cmd('Input.dispatchKeyEvent', {
        'type': 'keyUp', 'key': 'Enter', 'code': 'Enter', 'windowsVirtualKeyCode': 13})


def keys(*sequence):
    """Keys as a user presses them, a pause (in seconds) between some."""
    def press(browser):
        for key in sequence:
            if isinstance(key, float):
                time.sleep(key)
            else:
                ActionChains(browser).send_keys(key).perform()
    return press


# (how the run is started, what is pressed at the prompt)
SECOND_PRESSES = [
    ('Enter on Run, then Enter again', keys(Keys.ENTER, 0.3, Keys.ENTER), keys('k')),
    ('Enter, Enter 0.3 s later', None, keys(Keys.ENTER, 0.3, Keys.ENTER)),
    ('Space, Space', None, keys(Keys.SPACE, 0.1, Keys.SPACE)),
    ('k, then Enter', None, keys('k', 0.2, Keys.ENTER)),
    ('a held Enter', None, held_enter),
]


def second_press():
    """A key press at the prompt is the key; presses after it, and a second press of the key
    that started the run, never stop it: each run goes to its end."""
    for name, start, at_prompt in SECOND_PRESSES:
        open_page()
        microphone_off()
        driver.execute_script(STATES_SEEN)
        if start is None:
            click('run')
        else:
            driver.execute_script('document.getElementById("run").focus();')
            start(driver)
        until(driver, 'waiting', 'stopped')
        if state(driver) == 'waiting':
            at_prompt(driver)
        until(driver, 'ended', 'stopped', 'ready')
        seen = driver.execute_script('return window.statesSeen;')
        counts = driver.execute_script(COUNTS)
        output = driver.execute_script('return window.lastRun ? window.lastRun.output : "";')
        if 'stopped' in seen or counts['started'] != 1 or 'All done' not in output:
            fail('a second press, %s: the run was stopped or not run whole (states %r, %d runs)'
                 % (name, sorted(set(seen)), counts['started']))
        browser_errors(driver, 'a second press, ' + name)
    # A number typed and not committed stays uncommitted when the prompt comes.
    open_page()
    microphone_off()
    click('run')
    field = driver.find_element(By.ID, 'slow')
    field.clear()
    field.send_keys('3')
    until(driver, 'waiting')
    if driver.execute_script(COUNTS)['started'] != 1:
        fail('a second press: a field typed in was committed by the prompt')
    driver.execute_script('document.getElementById("slow").value = "1";')
    click('key')
    until(driver, 'ended')
    if driver.execute_script(COUNTS)['started'] != 1:
        fail('a second press: the run was started again')
    print('a second press: %d ways of pressing twice, none stopped the run; a field typed in '
          'is not committed by the prompt' % len(SECOND_PRESSES))


FIRST_VIEWS = [(1280, 800), (390, 844)]


def first_view():
    """What it is, Run and the console in the first view, desktop and phone; on a slow link the
    loading shows its progress there."""
    for width, height in FIRST_VIEWS:
        driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
            'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': width < 600})
        open_page()
        where = driver.execute_script(
            'const at = (id) => document.getElementById(id).getBoundingClientRect();'
            'return {what: at("what").bottom, run: at("run").bottom, console: at("console").top,'
            ' status: at("status").bottom, scroll: window.scrollY};')
        if where['scroll'] != 0 or where['what'] > height or where['run'] > height or \
                where['status'] > height or where['console'] + 100 > height:
            fail('first view, %dx%d: not all in it: %r' % (width, height, where))
        print('first view, %dx%d: the line of what it is ends at %d px, Run at %d px, the '
              'console starts at %d px' % (width, height, where['what'], where['run'],
                                            where['console']))
    driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})
    # A slow link (a server that sends 16 kB every 0.1 s), in a browser of its own.
    slow = http.server.ThreadingHTTPServer(('127.0.0.1', 0),
                                           functools.partial(SlowHandler, directory=site))
    threading.Thread(target=slow.serve_forever, daemon=True).start()
    browser = chromium('--window-size=1280,800')
    try:
        browser.get('http://127.0.0.1:%d/' % slow.server_address[1])
        texts = set()
        WebDriverWait(browser, PATIENCE_S, poll_frequency=0.05).until(
            lambda d: texts.add(d.find_element(By.ID, 'status').text) or state(d) == 'ready')
        seen = browser.execute_script('return window.loadingSeen;')
        shown = [t for t in texts if t.startswith('Loading the program: ')]
        inside = browser.execute_script(
            'return document.getElementById("loading").getBoundingClientRect().top;')
        if len([f for f in seen if 0 < f < 1]) < 3 or len(shown) < 2 or inside > 800:
            fail('first view: a slow load showed no progress (%d steps, texts %r)' %
                 (len(seen), sorted(texts)[:4]))
        print('first view: a slow load showed %d steps of its progress, as "%s"' %
              (len(shown), sorted(shown)[len(shown) // 2] if shown else ''))
        browser_errors(browser, 'first view')
    finally:
        browser.quit()
        slow.shutdown()
        slow.server_close()


# (the address, the switches it gives, what the message must name, or '' for none)
ADDRESSES = [
    ('?no-device=0', {'no-device': False}, ''),
    ('?no-device=false', {'no-device': False}, ''),
    ('?no-device=no', {'no-device': False}, ''),
    ('?no-device', {'no-device': True}, ''),
    ('?no-device=yes', {'no-device': True}, ''),
    ('?no-device=1', {'no-device': True}, ''),
    ('?no-device=True', {'no-device': True}, ''),
    ('?microphone=no', {'microphone': False}, ''),
    ('?microphone=off&never-block-ready=on', {'microphone': False, 'never-block-ready': True}, ''),
    ('?no-device=maybe', {'no-device': False}, '"no-device=maybe"'),
    ('?foo=bar', {}, '"foo"'),
    ('?Slow=3', {}, '"Slow"'),
    ('?slow=0', {}, '"slow"'),
]


def address_words():
    """The address's switches as people write them; unknown keys and bad words named; a link
    to copy."""
    for query, switches, named in ADDRESSES:
        open_page(query=query)
        message = driver.find_element(By.ID, 'address-message').text
        for id_, on in switches.items():
            if driver.find_element(By.ID, id_).is_selected() != on:
                fail('address %s: %s is %s' % (query, id_, 'off' if on else 'on'))
        if (named == '') != (message == '') or named not in message:
            fail('address %s: the message is %r' % (query, message))
        if not driver.find_element(By.ID, 'address-message').is_displayed() and named:
            fail('address %s: the message is not shown' % query)
    open_page(query='?slow=7')
    driver.execute_cdp_cmd('Browser.grantPermissions', {
        'origin': url.rstrip('/'), 'permissions': ['clipboardReadWrite', 'clipboardSanitizedWrite']})
    click('copy-link')
    copied = until_true(driver, 'document.getElementById("address-message").textContent')
    pasted = driver.execute_async_script(
        'const done = arguments[arguments.length - 1];'
        'navigator.clipboard.readText().then(done, (e) => done("refused: " + e.message));')
    if pasted != url + '?slow=7' or 'copied' not in copied:
        fail('address: Copy link copied %r and said %r' % (pasted, copied))
    browser_errors(driver, 'address words')
    print('address words: %d addresses read as people write them; Copy link copies %s' %
          (len(ADDRESSES), pasted))


def microphone_lost():
    """The microphone is asked for at the record prompt, not at Run; lost mid-recording, the
    page says so at once and the recording goes on with the tone."""
    with tempfile.TemporaryDirectory() as work:
        browser = microphone_browser(work)
        try:
            open_page(browser)
            browser.execute_script(
                'const real = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);'
                'window.asked = 0; navigator.mediaDevices.getUserMedia = (c) => {'
                '  window.asked++; return real(c).then((s) => { window.stream = s; return s; }); };')
            click('run', browser)
            until_true(browser, 'window.workletPlayed > 4800')
            if browser.execute_script('return window.asked;') != 0:
                fail('microphone: asked for at Run, before the record prompt')
            until(browser, 'waiting')
            until_true(browser, 'window.asked === 1 && window.stream !== undefined')
            until_true(browser, 'document.getElementById("microphone-note").textContent === '
                       '"The device records from the microphone."')
            click('key', browser)
            until_true(browser, 'window.eventsSeen.filter((e) => e.startsWith("recording block"))'
                       '.length >= 20')
            note = browser.execute_script(
                'const track = window.stream.getAudioTracks()[0]; track.stop();'
                'track.dispatchEvent(new Event("ended"));'
                'return document.getElementById("microphone-note").textContent;')
            if not note.startswith('The microphone is lost'):
                fail('microphone: its loss is not said at once: %r' % note)
            until(browser, 'ended')
            handed = browser.execute_script(HANDED)
            recorded = browser.execute_script('return window.lastRun.recorded;')
            held = browser.find_element(By.ID, 'microphone-note').text
            browser_errors(browser, 'microphone lost')
        finally:
            browser.quit()
    # The recording's playback after the loss: the tone, not silence.
    tail = handed[-int(48000 * 1.6):-int(48000 * 1.1)]
    level = math.sqrt(sum(x * x for x in tail) / len(tail))
    if level < 300 or recorded['tone'] == 0 or recorded['microphone'] == 0 or \
            'warbling tone' not in held:
        fail('microphone: after its loss the recording holds %r (level %.0f), the page says %r'
             % (recorded, level, held))
    print('microphone lost: said at once; the recording went on with the tone (level %.0f): %s'
          % (level, held))


def ax_nodes(browser):
    browser.execute_cdp_cmd('Accessibility.enable', {})
    nodes = browser.execute_cdp_cmd('Accessibility.getFullAXTree', {})['nodes']
    return [(n.get('role', {}).get('value'), n.get('name', {}).get('value', ''))
            for n in nodes if not n.get('ignored')]


def screen_reader_names():
    """The names a screen reader reads: no two sliders alike, the lines' table named, each line
    cell its lines one by one."""
    open_page()
    microphone_off()
    click('run-fast')
    until(driver, 'ended')
    nodes = ax_nodes(driver)
    sliders = [name for role, name in nodes if role == 'slider']
    tables = [name for role, name in nodes if role == 'table']
    cells = [name for role, name in nodes if role == 'cell']
    line = r'[A-Z0-9]+( \(inverted\))? ?: [01]'
    if len(sliders) != len(set(sliders)) or tables != ["The port's lines"] or len(cells) != 3 or \
            not all(re.fullmatch('%s(, %s)*' % (line, line), cell) for cell in cells):
        fail('screen reader: sliders %r, tables %r, cells %r' % (sliders, tables, cells))
    print('screen reader: sliders %r, the table %r, a cell %r' % (sliders, tables, cells[:1]))


def ended_when_sound_ended():
    """"Ended" once the card has played the run's sound to its end, not before."""
    open_page()
    microphone_off()
    click('run')
    press_key_after(0.2)
    until(driver, 'ending', 'ended')
    ending = state(driver) == 'ending'
    until(driver, 'ended')
    played, handed = driver.execute_script(
        'return [window.workletPlayed, window.soundHanded.reduce((n, p) => n + p.length, 0)];')
    if played < handed or not ending:
        fail('ended: "Ended" with %d of the run\'s %d frames played' % (played, handed))
    print('ended: "Ended" once the card had played all %d frames' % handed)


def downloaded_digest(browser, link):
    """The SHA-256 of what the page's download link gives, and its length."""
    return browser.execute_async_script(
        'const done = arguments[arguments.length - 1];'
        'fetch(document.getElementById(arguments[0]).href).then((r) => r.arrayBuffer())'
        '.then((b) => crypto.subtle.digest("SHA-256", b).then((d) => done([Array.from('
        'new Uint8Array(d)).map((x) => x.toString(16).padStart(2, "0")).join(""), '
        'b.byteLength])));', link)


def downloads_are_quavex_sims(browser, case, options=()):
    """The run's report and its trace, as downloaded, are quavex-sim's for the same run, byte
    for byte (the report naming the sound and lines as the page's downloads are named)."""
    key = browser.execute_script('return window.keyWait;')
    delay = ['--key-delay-ms', str(key['waitedMs'])] if key is not None else []
    click('make-trace', browser)
    until(browser, 'traced')
    with tempfile.TemporaryDirectory() as work:
        quavex_sim(*options, *delay, '--wav', 'quavex-demo.wav', '--vcd', 'quavex-demo.vcd',
                   '--report', 'quavex-demo.json', cwd=work)
        quavex_sim(*options, *delay, '--trace', 'quavex-demo.trace', cwd=work)
        for link, name in (('download-report', 'quavex-demo.json'),
                           ('download-trace', 'quavex-demo.trace')):
            with open(os.path.join(work, name), 'rb') as file:
                native = file.read()
            digest, length = downloaded_digest(browser, link)
            if digest != hashlib.sha256(native).hexdigest():
                fail('downloads, %s: the page\'s %s (%d bytes) is not quavex-sim\'s (%d bytes)'
                     % (case, name, length, len(native)))


# (the faults, quavex-sim's options for them, what the result must say in words)
RESULTS = [
    ({}, [], ['played the scale and the clip', "kept to the device's protocol"]),
    ({'no-device': True}, ['--no-device'], ['found no device']),
    ({'busy-stuck-from': 40}, ['--busy-stuck-from', '40'], ['lost the device']),
]


def progress_and_results():
    """Progress by the program's steps, live; results in words; an about line."""
    open_page()
    microphone_off()
    driver.execute_script(STATES_SEEN)
    click('run')
    press_key_after(0.2)
    until(driver, 'ended')
    shown = driver.execute_script('return window.stepsSeen;')
    downloads_are_quavex_sims(driver, 'live')
    for pattern in (r'note (\d+) of 12', r'block (\d+) of 30 sent, \d+\.\d s left',
                    r'block (\d+) of 74 read, \d+\.\d s left', r'block (\d+) of 74 sent'):
        counts = sorted({int(m.group(1)) for t in shown for m in [re.search(pattern, t)] if m})
        if len(counts) < 3:
            fail('progress: %r shown for %r' % (counts, pattern))
    for controls, options, words in RESULTS:
        open_page()
        set_controls(controls)
        click('run-fast')
        until(driver, 'ended')
        text = driver.find_element(By.ID, 'status').text
        if not all(word in text for word in words):
            fail('results: %r says %r' % (controls, text))
        downloads_are_quavex_sims(driver, 'at once, %r' % controls, options)
    about = driver.find_element(By.ID, 'about').text
    version = quavex_sim('--version').stdout.decode().split()[-1]
    links = driver.execute_async_script(
        'const done = arguments[arguments.length - 1];'
        'Promise.all([...document.querySelectorAll("#about a")].map((a) => fetch(a.href)'
        '.then((r) => [a.textContent, r.status]))).then(done);')
    if version not in about or sorted(name for name, _ in links) != \
            ['GPL 2.0 or later', 'manual', 'source'] or any(code != 200 for _, code in links):
        fail('about: %r, links %r' % (about, links))
    print('progress: %d steps shown; results in words; about: %s' % (len(set(shown)), about))


def wav_columns(frames, width, height):
    """Each column's top and bottom row of the whole run's picture, as the page draws it."""
    columns = []
    for x in range(width):
        start = x * len(frames) // width
        end = max(start + 1, (x + 1) * len(frames) // width)
        piece = frames[start:end]
        top = math.floor((1 - max(piece) / 32768) * height / 2)
        bottom = math.floor((1 - min(piece) / 32768) * height / 2)
        columns.append((top, max(top + 1, bottom)))
    return columns


CANVAS_COLUMNS = ('const c = document.getElementById("sound-picture"); const d = c.getContext("2d")'
                  '.getImageData(0, 0, c.width, c.height).data; const out = [];'
                  'for (let x = 0; x < c.width; x++) { let top = -1, bottom = -1;'
                  ' for (let y = 0; y < c.height; y++) if (d[(y * c.width + x) * 4 + 3] > 0) {'
                  '  if (top < 0) top = y; bottom = y + 1; } out.push([top, bottom]); }'
                  'return [c.dataset.shows, c.width, c.height, out];')


def sound_to_see():
    """The sound drawn: live as the card plays it, and the whole run's from its WAV after."""
    open_page()
    microphone_off()
    click('run')
    until_true(driver, 'window.workletPlayed > 48000')
    shows, _, _, first = driver.execute_script(CANVAS_COLUMNS)
    until_true(driver, 'window.workletPlayed > 72000')
    _, _, _, later = driver.execute_script(CANVAS_COLUMNS)
    if shows != 'live' or all(top < 0 for top, _ in first) or first == later:
        fail('sound to see: no live picture while it plays (%s)' % shows)
    press_key_after(0.2)
    until(driver, 'ended')
    shows, width, height, drawn = driver.execute_script(CANVAS_COLUMNS)
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, 'page.wav')
        with open(path, 'wb') as file:
            file.write(download(driver, 'download-wav'))
        expected = wav_columns(wav_frames(path), width, height)
    wrong = [x for x in range(width) if abs(drawn[x][0] - expected[x][0]) > 1 or
             abs(drawn[x][1] - expected[x][1]) > 1]
    if shows != 'run' or wrong:
        fail('sound to see: the whole run\'s picture differs from its WAV at %d columns (%r)' %
             (len(wrong), [(x, drawn[x], expected[x]) for x in wrong[:3]]))
    print('sound to see: live while it played, and the whole run from its WAV, %d columns' % width)


VISITOR = [
    ('a second key press never stops a run', second_press),
    ('the first view', first_view),
    ('the address\'s words and a link to copy', address_words),
    ('the microphone at the record prompt, and lost', microphone_lost),
    ('the screen reader\'s names', screen_reader_names),
    ('"Ended" when the sound has ended', ended_when_sound_ended),
    ('progress, results in words, the about line', progress_and_results),
    ('the sound to see', sound_to_see),
]


def visitor():
    for name, check in VISITOR:
        if only is None or 'visitor' in only or check.__name__ in only:
            check()


CHECKS = [visitor, live_run, interactions, two_live_runs, validation, address, accessibility,
          microphone_run, live_faults, full_speed, full_speed_alone, offline_run]  # the last ends the server
try:
    open_page()
    print('the page is ready %.0f ms after it started to load' %
          driver.execute_script('return window.readyAfterMs;'))
    for check in CHECKS:
        if only is None or check.__name__ in only or check is visitor:
            check()
finally:
    driver.quit()
    server.shutdown()

if failures:
    sys.exit(1)
print('the page works as a user uses it, and gives quavex-sim\'s runs, in Chromium')
