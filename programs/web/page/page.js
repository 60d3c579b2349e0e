// SPDX-License-Identifier: GPL-2.0-or-later
// The page: the faults chosen, one run at a time in a worker, its console shown as the program
// writes it, its sound through an AudioWorklet in step with it, the key taken from the keyboard
// or a tap, the port's lines and transactions, and the run's sound and lines to play or keep.
'use strict';

const RATE_HZ = 48000;
const $ = (id) => document.getElementById(id);
const consolePanel = $('console');
const status = $('status');
const runButton = $('run');
const fastButton = $('run-fast');
const stopButton = $('stop');
const keyButton = $('key');

let worker = null;        // the run's; a new one after a run is stopped
let workerReady = false;  // its module loaded and no run in it yet
let current = null;       // the run going: { id, live, button }, from the click to its end
let lastButton = null;    // the button that started the last run, where focus goes back to
let runCount = 0;         // every run started, numbered from 1
let pendingStart = null;  // a restart: the run to start once the new worker is ready
let audio = null;         // the AudioContext, the worklet's node and the volume, made at a Run
let framesHanded = 0;     // of the current run, to the worklet
let framesPlayed = 0;     // of the current run, as the worklet last said
let promptAt = null;      // { ms, queued } while the program waits for its key

// For the tests: each run as started and ended, the frames handed to the worklet, where and how
// many the key wait skipped, and the events shown.
window.runsStarted = 0;
window.runsEnded = 0;
window.refusals = 0;
window.soundHanded = [];
window.eventsSeen = [];
window.keyWait = null;
window.eventsTimed = [];        // live: each event's device time and when it reached the page
window.workletPlayed = 0;       // of the current run
window.workletQueued = 0;       // of whichever run the worklet plays
window.workletFirstReport = null;
window.soundOverruns = 0;       // reports of more frames played than the run handed over

function say(state, text) {
  status.dataset.state = state;
  status.textContent = text;
}

// The faults, each field bounded and whole; the address of the page carries them, so that a run
// can be shared as a link.
const NUMBER_FIELDS = {
  'unplug-after': { name: 'unplug after', min: 0, max: Number.MAX_SAFE_INTEGER, off: 0 },
  'busy-stuck-from': { name: 'busy stuck from', min: 0, max: 4294967295, off: 0 },
  slow: { name: 'slow', min: 1, max: 1000, off: 1 },
};
const CHECKBOXES = { 'no-device': false, 'never-block-ready': false, microphone: true };
const faultMessage = $('fault-message');

// A field's value, or null with the field marked and the message shown.
function fieldValue(id) {
  const field = $(id);
  const { min, max } = NUMBER_FIELDS[id];
  const text = field.value.trim();
  const value = Number(text);
  const good = text !== '' && /^-?\d+$/.test(text) && Number.isSafeInteger(value) &&
      value >= min && value <= max;
  field.setAttribute('aria-invalid', good ? 'false' : 'true');
  return good ? value : null;
}

function readSettings() {
  const wrong = Object.keys(NUMBER_FIELDS).filter((id) => fieldValue(id) === null);
  faultMessage.textContent = wrong.map((id) => {
    const { name, min, max } = NUMBER_FIELDS[id];
    return `"${name}" takes a whole number from ${min} to ${max.toLocaleString('en')}.`;
  }).join(' ');
  if (wrong.length > 0) return null;
  return {
    noDevice: $('no-device').checked,
    unplugAfter: fieldValue('unplug-after'),
    busyStuckFrom: fieldValue('busy-stuck-from'),
    slow: fieldValue('slow'),
    neverBlockReady: $('never-block-ready').checked,
    microphone: $('microphone').checked,
  };
}

// The address: only what differs from the defaults.
function writeAddress() {
  const query = new URLSearchParams();
  for (const [id, off] of Object.entries(CHECKBOXES)) {
    if ($(id).checked !== off) query.set(id, $(id).checked ? 'on' : 'off');
  }
  for (const [id, { off }] of Object.entries(NUMBER_FIELDS)) {
    const value = fieldValue(id);
    if (value !== null && value !== off) query.set(id, String(value));
  }
  const search = query.toString();
  history.replaceState(null, '', search === '' ? location.pathname : `?${search}`);
}

function readAddress() {
  const query = new URLSearchParams(location.search);
  for (const id of Object.keys(CHECKBOXES)) {
    if (query.has(id)) $(id).checked = query.get(id) !== 'off';
  }
  for (const id of Object.keys(NUMBER_FIELDS)) {
    if (query.has(id)) $(id).value = query.get(id);
  }
  readSettings();
}

// Browsers let a page make sound only after the user's gesture: the first Run makes it.
async function startAudio() {
  if (audio !== null) return;
  const context = new AudioContext({ sampleRate: RATE_HZ });
  await context.audioWorklet.addModule('sound_worklet.js');
  await context.audioWorklet.addModule('microphone_worklet.js');
  const node = new AudioWorkletNode(context, 'quavex-sound');
  // The worklet's count of frames played, for the run it was last told of.
  node.port.onmessage = (event) => {
    const { run, played, queued } = event.data;
    window.workletQueued = queued;
    if (current === null || run !== current.id) return;
    framesPlayed = played;
    window.workletPlayed = played;
    if (window.workletFirstReport === null) window.workletFirstReport = event.data;
    if (played > framesHanded) window.soundOverruns++;
  };
  const volume = context.createGain();
  node.connect(volume).connect(context.destination);
  audio = { context, node, volume, microphone: null };
  setVolume();
}

function setVolume() {
  if (audio !== null) audio.volume.gain.value = (Number($('volume').value) / 100) ** 2;
}

// The worklet drops what it still has queued and counts again from 0, for this run.
function flushSound(id) {
  framesHanded = 0;
  framesPlayed = 0;
  if (audio !== null) audio.node.port.postMessage({ flush: id });
}

// What the device records: the microphone, once the user lets the page hear it, or the
// warbling tone quavex-sim records without one; the page says which.
const microphoneNote = $('microphone-note');
async function startMicrophone(wanted) {
  if (!wanted) {
    microphoneNote.textContent = 'The device records a warbling tone.';
    return false;
  }
  if (audio.microphone !== null) return true;
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    const source = audio.context.createMediaStreamSource(stream);
    const node = new AudioWorkletNode(audio.context, 'quavex-microphone');
    node.port.onmessage = (event) => {
      if (current?.live) worker.postMessage({ heard: event.data }, [event.data.buffer]);
    };
    source.connect(node);
    audio.microphone = node;
    microphoneNote.textContent = 'The device records from the microphone.';
    return true;
  } catch (error) {
    microphoneNote.textContent =
        `No microphone (${error.message || error.name}): the device records a warbling tone.`;
    return false;
  }
}

// A 16-bit mono WAV file of the frames, at the page's rate.
function wavFile(frames) {
  const header = new DataView(new ArrayBuffer(44));
  const text = (at, word) => [...word].forEach((c, i) => header.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  header.setUint32(4, 36 + frames.byteLength, true);
  text(8, 'WAVEfmt ');
  header.setUint32(16, 16, true);
  header.setUint16(20, 1, true);  // PCM
  header.setUint16(22, 1, true);  // one channel
  header.setUint32(24, RATE_HZ, true);
  header.setUint32(28, RATE_HZ * 2, true);
  header.setUint16(32, 2, true);
  header.setUint16(34, 16, true);
  text(36, 'data');
  header.setUint32(40, frames.byteLength, true);
  return new Blob([header, frames], { type: 'audio/wav' });
}

let resultUrls = [];
function offerResult(sound, vcd) {
  for (const url of resultUrls) URL.revokeObjectURL(url);
  const wav = URL.createObjectURL(wavFile(sound));
  const lines = URL.createObjectURL(new Blob([vcd], { type: 'text/plain' }));
  resultUrls = [wav, lines];
  $('download-wav').href = wav;
  $('player').src = wav;
  $('download-vcd').href = lines;
  $('result').hidden = false;
}

// The lines as software sees the registers: the control register's bits 0 to 3 and the
// status register's bits 3 to 7 are the connector's lines. The port inverts STROBE, AUTOFD and
// SELECTIN between the control register and the connector, and BUSY between the connector and
// the status register.
const LINE_NAMES = {
  'data-lines': ['D7', 'D6', 'D5', 'D4', 'D3', 'D2', 'D1', 'D0'],
  'control-lines': ['SELECTIN', 'INIT', 'AUTOFD', 'STROBE'],
  'status-lines': ['BUSY', 'ACK', 'PAPEROUT', 'SELECT', 'ERROR'],
};
const INVERTED = new Set(['SELECTIN', 'AUTOFD', 'STROBE', 'BUSY']);
const LINE_BITS = { 'data-lines': 7, 'control-lines': 3, 'status-lines': 7 };
const EVENTS_KEPT = 400;
const eventList = $('events');
const lineHistory = $('line-history');
const hex2 = (value) => value.toString(16).toUpperCase().padStart(2, '0');

function showLines(id, value) {
  $(id).replaceChildren(...LINE_NAMES[id].map((name, i) => {
    const line = document.createElement('span');
    const lit = (value & (1 << (LINE_BITS[id] - i))) !== 0;
    line.className = `line${lit ? ' on' : ''}${INVERTED.has(name) ? ' inverted' : ''}`;
    line.textContent = name;
    const spoken = document.createElement('span');
    spoken.className = 'hidden-text';
    spoken.textContent = `${INVERTED.has(name) ? ' (inverted)' : ''}: ${lit ? '1' : '0'}`;
    line.append(spoken);
    return line;
  }));
}

function keepLast(list) {
  while (list.childElementCount > EVENTS_KEPT) list.firstElementChild.remove();
  list.scrollTop = list.scrollHeight;
}

function showEvents(report) {
  showLines('data-lines', report.data);
  showLines('control-lines', report.control);
  showLines('status-lines', report.status);
  // The lines' history, a row for each look, newest at the bottom.
  const row = document.createElement('li');
  row.textContent = `${report.t.toFixed(3)} s  data ${hex2(report.data)}h  control ` +
      `${hex2(report.control)}h  status ${hex2(report.status)}h`;
  lineHistory.append(row);
  keepLast(lineHistory);
  for (const event of report.events) {
    const item = document.createElement('li');
    item.className = event.kind;
    item.textContent = `${event.t.toFixed(6)} s  ${event.text}`;
    eventList.append(item);
  }
  keepLast(eventList);
  window.eventsSeen.push(...report.events.map((e) => e.text));
  if (current?.live) {
    const wall = (performance.now() - current.startedMs) / 1000;
    window.eventsTimed.push(...report.events.map((e) => ({ t: e.t, wall })));
  }
}

function showText(text) {
  consolePanel.textContent += text.replace(/\r\n/g, '\n');
  consolePanel.scrollTop = consolePanel.scrollHeight;
}

// While a run goes, Run and Run at full speed are off and Stop is on; focus, where it was on
// a button that goes off (or lost with one), moves to the one that comes on: Stop, and after
// the run the button that started it. The page's load moves no focus.
function setRunning(running) {
  const focused = document.activeElement;
  const goingOff = running ? [runButton, fastButton] : [stopButton, keyButton];
  stopButton.disabled = !running;
  runButton.disabled = fastButton.disabled = running || !workerReady;
  if (goingOff.includes(focused) || focused === document.body || focused === null) {
    if (running) stopButton.focus();
    else if (!runButton.disabled && lastButton !== null) lastButton.focus();
  }
}

function clearRun() {
  consolePanel.textContent = '';
  eventList.replaceChildren();
  lineHistory.replaceChildren();
  $('result').hidden = true;
  $('player').removeAttribute('src');
  window.eventsSeen = [];
  window.soundHanded = [];
  window.keyWait = null;
  window.eventsTimed = [];
  window.workletPlayed = 0;
  window.workletFirstReport = null;
}

// One run at a time: the buttons go off on the click, before anything is awaited, and a click
// while a run goes (or while the worker is not ready) does nothing.
async function startRun(live, button) {
  if (current !== null || !workerReady) return;
  const settings = readSettings();
  if (settings === null) {
    $(Object.keys(NUMBER_FIELDS).find((id) => fieldValue(id) === null)).focus();
    return;
  }
  const id = ++runCount;
  current = { id, live, button };
  lastButton = button;
  window.runsStarted++;
  setRunning(true);
  clearRun();
  flushSound(id);
  let microphone = false;
  if (live) {
    say('starting', 'Starting the sound' + (settings.microphone ? ' and the microphone...' : '...'));
    await startAudio();
    if (current?.id !== id) return;  // stopped meanwhile
    microphone = await startMicrophone(settings.microphone);
    if (current?.id !== id) return;
    flushSound(id);
  }
  say('running', live ? 'Running.' : 'Running at full speed...');
  workerReady = false;
  current.startedMs = performance.now();
  worker.postMessage({ start: id, live, faults: settings, microphone });
}

// The run ends now: its worker and its sound go (the worklet's queue with them).
function stopRun(state, text) {
  if (current === null) return;
  const { live, button } = current;
  current = null;
  promptAt = null;
  keyButton.hidden = true;
  flushSound(0);
  newWorker();
  setRunning(false);
  say(state, text);
  return { live, button };
}

// A device changed under a run starts the run again with it, once the new worker is ready.
function restartRun() {
  const stopped = stopRun('restarting', 'Starting again with the changed device...');
  if (stopped !== undefined) pendingStart = stopped;
}

// The key: the device time the wait took, in whole milliseconds; of its silence the card gets
// only what it did not already play while the sound queued at the prompt ran out.
function pressKey() {
  if (promptAt === null) return;
  const waitedMs = Math.round(performance.now() - promptAt.ms);
  const queuedNow = Math.max(0, framesHanded - framesPlayed);
  const playedFromQueue = Math.max(0, promptAt.queued - queuedNow);
  const waitedFrames = waitedMs * RATE_HZ / 1000;
  const framesToSkip = waitedFrames - Math.min(waitedFrames, playedFromQueue);
  window.keyWait = { waitedMs, framesToSkip, atFrame: framesHanded };
  promptAt = null;
  if (document.activeElement === keyButton) stopButton.focus();
  keyButton.hidden = true;
  say('running', 'Running.');
  worker.postMessage({ key: true, waitedMs, framesToSkip });
}

function onWorkerMessage(event) {
  if (event.target !== worker) return;  // a stopped run's last words
  const message = event.data;
  if (message.ready) {
    // From the page's start: its load, for the tests.
    if (window.readyAfterMs === undefined) window.readyAfterMs = performance.now();
    workerReady = true;
    if (pendingStart !== null) {
      const { live, button } = pendingStart;
      pendingStart = null;
      startRun(live, button);
    } else if (current === null) {
      setRunning(false);
      if (status.dataset.state === 'loading') say('ready', 'Press Run.');
    }
    return;
  }
  if (message.refused !== undefined) {
    window.refusals++;
    return;
  }
  if (current === null || message.run !== current.id) return;
  if (message.ended) {
    window.lastRun = message;  // for the tests: the run as the module gave it
    window.runsEnded++;
    workerReady = true;  // the worker takes the next run as soon as it has ended one
    offerResult(message.sound, message.vcd);
    if (message.panel !== undefined) showText(message.panel);
    if (message.lines !== undefined) showEvents(message.lines);
    current = null;
    promptAt = null;
    keyButton.hidden = true;
    setRunning(false);
    say('ended', `Ended with exit code ${message.exitCode}: ` +
        `${(message.deviceTimeNs / 1e9).toFixed(3)} s of device time, ${message.accesses} port ` +
        `accesses, ${message.violations} violations.`);
  } else if (message.events !== undefined) {
    showEvents(message.events);
  } else if (message.text !== undefined) {
    showText(message.text);
  } else if (message.screen !== undefined) {
    showText(message.screen);
  } else if (message.sound !== undefined) {
    window.soundHanded.push(message.sound.slice());
    framesHanded += message.sound.length;
    audio.node.port.postMessage({ run: current.id, frames: message.sound }, [message.sound.buffer]);
  } else if (message.prompt) {
    promptAt = { ms: performance.now(), queued: Math.max(0, framesHanded - framesPlayed) };
    keyButton.hidden = false;
    keyButton.focus();
    say('waiting', 'The program waits for a key: press one, or tap "Press a key".');
  }
}

function newWorker() {
  if (worker !== null) worker.terminate();
  workerReady = false;
  worker = new Worker('run_worker.js');
  worker.onmessage = onWorkerMessage;
  worker.onerror = (event) => {
    if (event.target !== worker) return;
    say('failed', `The run failed: ${event.message}`);
  };
}

// A number field is applied when committed (Enter, or leaving it), not at each step of its
// arrows; a checkbox when changed. Either changes the address, and restarts a run going.
const applied = {};
function commit(id) {
  const settings = readSettings();
  if (settings === null) return;
  writeAddress();
  const value = $(id).type === 'checkbox' ? $(id).checked : fieldValue(id);
  if (applied[id] === value) return;
  applied[id] = value;
  if (current !== null && id !== 'microphone') restartRun();
}

readAddress();
for (const id of Object.keys(CHECKBOXES)) {
  applied[id] = $(id).checked;
  $(id).addEventListener('change', () => commit(id));
}
for (const id of Object.keys(NUMBER_FIELDS)) {
  applied[id] = fieldValue(id);
  $(id).addEventListener('blur', () => commit(id));
  $(id).addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      commit(id);
    }
  });
}
$('controls').addEventListener('submit', (event) => event.preventDefault());
$('volume').addEventListener('input', setVolume);

newWorker();
// Kept for use with no network once loaded (where the browser allows service workers).
if ('serviceWorker' in navigator) navigator.serviceWorker.register('offline.js');

runButton.addEventListener('click', () => startRun(true, runButton));
fastButton.addEventListener('click', () => startRun(false, fastButton));
stopButton.addEventListener('click', () => stopRun('stopped', 'Stopped.'));
keyButton.addEventListener('click', pressKey);
// The key wait takes a real key (printable, Enter, Space, Escape), not one held with Ctrl, Alt
// or Meta, and not one typed into a number field; Tab, the modifiers and the function keys go
// on to the page and the browser.
document.addEventListener('keydown', (event) => {
  if (promptAt === null || event.ctrlKey || event.altKey || event.metaKey) return;
  if (event.target instanceof HTMLInputElement && event.target.type === 'number') return;
  if (event.key.length !== 1 && event.key !== 'Enter' && event.key !== 'Escape') return;
  event.preventDefault();
  pressKey();
});
