// SPDX-License-Identifier: GPL-2.0-or-later
// The page: the faults chosen, one run at a time in a worker, its console shown as the program
// writes it, its sound through an AudioWorklet in step with it and drawn as it plays, the key
// taken from the keyboard or a tap, the program's steps, the port's lines and transactions, and
// the run's sound and lines to play or keep.
'use strict';

const RATE_HZ = 48000;
const $ = (id) => document.getElementById(id);
const consolePanel = $('console');
const status = $('status');
const stepLine = $('step');
const runButton = $('run');
const fastButton = $('run-fast');
const stopButton = $('stop');
const keyButton = $('key');
const picture = $('sound-picture');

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
let steps = null;         // the program's steps, as the module tells them
let focusMovedByPage = false;  // the page is moving focus: a field left so is not committed
let focusParked = false;  // focus is on the console because the page put it there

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
window.loadingSeen = [];        // the loading progress shown, as fractions

function say(state, text) {
  status.dataset.state = state;
  status.textContent = text;
}

// Focus moved by the page, not the user: a number field it leaves is not committed, and one
// being typed in keeps it.
function moveFocus(element) {
  const focused = document.activeElement;
  if (focused instanceof HTMLInputElement && focused.type === 'number') return;
  focusMovedByPage = true;
  try {
    element.focus();
  } finally {
    focusMovedByPage = false;
  }
}

// Where a second press of a key does no harm: the console, which takes no key.
function parkFocus() {
  moveFocus(consolePanel);
  focusParked = document.activeElement === consolePanel;
}
consolePanel.addEventListener('blur', () => {
  focusParked = false;
});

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

// A switch in the address as people write it: on/off, 1/0, true/false, yes/no, or the key
// alone for on; anything else, and a key the page does not know, is named in a message.
const ON_WORDS = ['on', '1', 'true', 'yes', ''];
const OFF_WORDS = ['off', '0', 'false', 'no'];
function readAddress() {
  const query = new URLSearchParams(location.search);
  const known = [...Object.keys(CHECKBOXES), ...Object.keys(NUMBER_FIELDS)];
  const problems = [];
  for (const [key, value] of query) {
    if (key in CHECKBOXES) {
      const word = value.trim().toLowerCase();
      if (ON_WORDS.includes(word)) $(key).checked = true;
      else if (OFF_WORDS.includes(word)) $(key).checked = false;
      else problems.push(`"${key}=${value}" is neither on nor off (on/off, 1/0, true/false, ` +
          'yes/no): it is left as it was.');
    } else if (key in NUMBER_FIELDS) {
      $(key).value = value;
    } else {
      const near = known.find((name) => name.toLowerCase() === key.toLowerCase());
      problems.push(`"${key}" is not a setting of this page` +
          (near !== undefined ? ` (did you mean "${near}"?)` : '') + ': it is ignored.');
    }
  }
  const message = $('address-message');
  message.textContent = problems.length > 0 ? `The address: ${problems.join(' ')}` : '';
  if (readSettings() === null) {
    message.textContent += `${message.textContent ? ' ' : 'The address: '}${faultMessage.textContent}`;
  }
}

$('copy-link').addEventListener('click', async () => {
  writeAddress();
  const note = $('address-message');
  try {
    await navigator.clipboard.writeText(location.href);
    note.textContent = `The link is copied, with these settings: ${location.href}`;
  } catch (error) {
    note.textContent = `Copy this link, with these settings: ${location.href}`;
  }
});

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
    if (current.ended !== undefined && played >= framesHanded) finishRun();
  };
  const volume = context.createGain();
  const scope = context.createAnalyser();
  scope.fftSize = 2048;
  node.connect(volume).connect(context.destination);
  node.connect(scope);
  audio = { context, node, volume, scope, microphone: null };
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

// The picture of the sound: live, what the card plays now; after a run, the whole run's sound
// as its WAV file holds it, each column the lowest and highest sample of its stretch.
function pictureColour() {
  return getComputedStyle(document.documentElement).getPropertyValue('--lit').trim();
}

let scopeFrame = null;
function drawScope() {
  scopeFrame = null;
  if (current?.live !== true || audio === null) return;
  const { width, height } = picture;
  const samples = new Float32Array(audio.scope.fftSize);
  audio.scope.getFloatTimeDomainData(samples);
  const context = picture.getContext('2d');
  context.clearRect(0, 0, width, height);
  context.strokeStyle = pictureColour();
  context.lineWidth = 2;
  context.beginPath();
  for (let x = 0; x < width; x++) {
    const sample = samples[Math.floor(x * samples.length / width)];
    const y = (1 - Math.max(-1, Math.min(1, sample))) * height / 2;
    if (x === 0) context.moveTo(x, y);
    else context.lineTo(x, y);
  }
  context.stroke();
  picture.dataset.shows = 'live';
  scopeFrame = requestAnimationFrame(drawScope);
}

function startScope() {
  picture.setAttribute('aria-label', 'The sound as the card plays it');
  if (scopeFrame === null) scopeFrame = requestAnimationFrame(drawScope);
}

function drawWholeRun(frames) {
  const { width, height } = picture;
  const context = picture.getContext('2d');
  context.clearRect(0, 0, width, height);
  context.fillStyle = pictureColour();
  let loudest = 0;
  let loudestAt = 0;
  for (let x = 0; x < width; x++) {
    const from = Math.floor(x * frames.length / width);
    const to = Math.max(from + 1, Math.floor((x + 1) * frames.length / width));
    let low = 32767;
    let high = -32768;
    for (let i = from; i < to && i < frames.length; i++) {
      low = Math.min(low, frames[i]);
      high = Math.max(high, frames[i]);
      if (Math.abs(frames[i]) > loudest) {
        loudest = Math.abs(frames[i]);
        loudestAt = i;
      }
    }
    if (high < low) continue;
    const top = Math.floor((1 - high / 32768) * height / 2);
    const bottom = Math.floor((1 - low / 32768) * height / 2);
    context.fillRect(x, top, 1, Math.max(1, bottom - top));
  }
  picture.dataset.shows = 'run';
  picture.setAttribute('aria-label', frames.length === 0 ? "The run's sound: none" :
    `The run's sound: ${(frames.length / RATE_HZ).toFixed(1)} s, at its loudest ` +
    `(${Math.round(100 * loudest / 32768)}% of full scale) at ${(loudestAt / RATE_HZ).toFixed(1)} s`);
}

// What the device records: the microphone, once the user lets the page hear it, asked for when
// the program asks for the key that starts the recording; until then, and from when it is lost,
// the warbling tone quavex-sim records without one. The page says which.
const microphoneNote = $('microphone-note');
function microphoneLost(why) {
  if (audio === null || audio.microphone === null) return;
  audio.microphone.disconnect();
  audio.microphone = null;
  if (current?.live) worker.postMessage({ microphone: false });
  window.microphoneLostAt = performance.now();
  microphoneNote.textContent = `The microphone is lost (${why}): the device records the ` +
      'warbling tone from now on.';
}

async function startMicrophone() {
  if (audio.microphone !== null) {
    worker.postMessage({ microphone: true });
    return;
  }
  microphoneNote.textContent = 'Asking for the microphone: until it is allowed the device ' +
      'records a warbling tone.';
  const id = current.id;
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    if (current?.id !== id || audio.microphone !== null) {
      for (const track of stream.getTracks()) track.stop();
      return;
    }
    const source = audio.context.createMediaStreamSource(stream);
    const node = new AudioWorkletNode(audio.context, 'quavex-microphone');
    node.port.onmessage = (event) => {
      if (current?.live) worker.postMessage({ heard: event.data }, [event.data.buffer]);
    };
    source.connect(node);
    audio.microphone = node;
    for (const track of stream.getAudioTracks()) {
      track.addEventListener('ended', () => {
        if (audio.microphone === node) microphoneLost('its input ended');
      });
    }
    worker.postMessage({ microphone: true });
    microphoneNote.textContent = 'The device records from the microphone.';
  } catch (error) {
    microphoneNote.textContent =
        `No microphone (${error.message || error.name}): the device records a warbling tone.`;
  }
}

// What the recording held, said when the run ends.
function sayRecorded(recorded) {
  if (recorded === undefined || recorded.microphone + recorded.tone === 0) return;
  const seconds = (samples) => `${(samples / 8000).toFixed(2)} s`;
  if (recorded.microphone === 0) {
    microphoneNote.textContent = 'The recording holds the warbling tone.' +
        (microphoneNote.textContent.startsWith('The microphone is lost') ?
          ` ${microphoneNote.textContent}` : '');
  } else if (recorded.tone > 0) {
    microphoneNote.textContent = `The recording holds ${seconds(recorded.microphone)} of the ` +
        `microphone and ${seconds(recorded.tone)} of the warbling tone, where there was no ` +
        'microphone.';
  } else {
    microphoneNote.textContent = 'The recording holds the microphone.';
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

// The run's files, as quavex-sim writes them for the same run: its sound, port lines and
// report at once; its trace, tens of megabytes, made again when asked for.
let resultUrls = [];
let traceUrl = null;
let traced = null;  // what the trace is made from: the run's faults and its key wait
function offerResult(message, settings) {
  for (const url of resultUrls) URL.revokeObjectURL(url);
  const wav = URL.createObjectURL(wavFile(message.sound));
  const lines = URL.createObjectURL(new Blob([message.vcd], { type: 'text/plain' }));
  const report = URL.createObjectURL(new Blob([message.report], { type: 'application/json' }));
  resultUrls = [wav, lines, report];
  $('download-wav').href = wav;
  $('player').src = wav;
  $('download-vcd').href = lines;
  $('download-report').href = report;
  forgetTrace();
  traced = { faults: settings, keyDelayMs: window.keyWait?.waitedMs ?? KEY_DELAY_MS };
  $('result').hidden = false;
}

function forgetTrace() {
  if (traceUrl !== null) URL.revokeObjectURL(traceUrl);
  traceUrl = null;
  $('download-trace').hidden = true;
  $('make-trace').hidden = false;
  $('make-trace').disabled = false;
}

// A run at once waits this long for its key, as quavex-sim does by default.
const KEY_DELAY_MS = 500;
$('make-trace').addEventListener('click', () => {
  if (current !== null || !workerReady || traced === null) return;
  workerReady = false;
  runButton.disabled = fastButton.disabled = $('make-trace').disabled = true;
  say('tracing', 'Making the run\'s trace...');
  worker.postMessage({ trace: runCount, ...traced });
});

function offerTrace(bytes) {
  workerReady = true;
  traceUrl = URL.createObjectURL(new Blob([bytes], { type: 'text/plain' }));
  const link = $('download-trace');
  link.href = traceUrl;
  link.textContent = `The run's trace (${(bytes.length / 1e6).toFixed(1)} MB)`;
  link.hidden = false;
  $('make-trace').hidden = true;
  runButton.disabled = fastButton.disabled = false;
  say('traced', 'The run\'s trace is made: save it from the link beside the sound.');
  moveFocus(link);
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

// Each line its name and, for a screen reader, its bit, the lines apart: "D7: 0, D6: 1, ...".
function showLines(id, value) {
  const names = LINE_NAMES[id];
  $(id).replaceChildren(...names.map((name, i) => {
    const line = document.createElement('span');
    const lit = (value & (1 << (LINE_BITS[id] - i))) !== 0;
    line.className = `line${lit ? ' on' : ''}${INVERTED.has(name) ? ' inverted' : ''}`;
    line.textContent = name;
    const spoken = document.createElement('span');
    spoken.className = 'hidden-text';
    spoken.textContent = `${INVERTED.has(name) ? ' (inverted)' : ''}: ${lit ? '1' : '0'}` +
        (i + 1 < names.length ? ', ' : '');
    line.append(spoken);
    return line;
  }));
}

function keepLast(list) {
  while (list.childElementCount > EVENTS_KEPT) list.firstElementChild.remove();
  list.scrollTop = list.scrollHeight;
}

// The program's steps as the port shows them: the scale's notes (each a key-on), the clip's
// blocks sent, the recording's blocks read and sent back; a block's time tells what is left.
let progress = null;
function resetProgress() {
  progress = { step: 'start', notes: 0, firstNoteT: 0, plays: 0, blocks: 0, t: 0 };
  stepLine.textContent = '';
}

function followProgress(report) {
  if (progress === null || steps === null) return;
  for (const event of report.events) {
    const text = event.text;
    if (text === 'command 11h (version)') progress.step = 'version';
    const keyOn = /^FM register B[0-8]h = ([0-9A-F]{2})h$/.exec(text);
    if (keyOn !== null && (parseInt(keyOn[1], 16) & 0x20) !== 0) {
      progress.step = 'notes';
      if (progress.notes++ === 0) progress.firstNoteT = event.t;
    } else if (text === 'command 42h (play)') {
      progress.step = progress.plays++ === 0 ? 'clip' : 'playback';
      progress.blocks = 0;
    } else if (text === 'command 52h (record)') {
      progress.step = 'record';
      progress.blocks = 0;
    } else if (/^(playback|recording) block/.test(text)) {
      progress.blocks++;
    }
  }
  progress.t = report.t;
  showProgress();
}

function showProgress() {
  const p = progress;
  const left = (blocks, total) => `${(Math.max(0, total - blocks) * steps.blockSeconds)
    .toFixed(1)} s left`;
  let text = '';
  if (p.step === 'version') {
    text = 'Finding the device and asking its version';
  } else if (p.step === 'notes') {
    const each = p.notes > 1 ? (p.t - p.firstNoteT) / (p.notes - 1) : 0;
    text = `The FM scale: note ${p.notes} of ${steps.notes}` +
        (each > 0 ? `, ${(each * (steps.notes - p.notes)).toFixed(1)} s left` : '');
  } else if (p.step === 'clip') {
    text = `The clip: block ${p.blocks} of ${steps.clipBlocks} sent, ` +
        left(p.blocks, steps.clipBlocks);
  } else if (p.step === 'record') {
    text = `Recording: block ${p.blocks} of ${steps.recordBlocks} read, ` +
        left(p.blocks, steps.recordBlocks);
  } else if (p.step === 'playback') {
    text = `The recording played back: block ${p.blocks} of ${steps.recordBlocks} sent, ` +
        left(p.blocks, steps.recordBlocks);
  }
  if (promptAt !== null) text = 'Waiting for your key to start the recording';
  stepLine.textContent = text;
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
    followProgress(report);
  }
}

function showText(text) {
  consolePanel.textContent += text.replace(/\r\n/g, '\n');
  consolePanel.scrollTop = consolePanel.scrollHeight;
}

// While a run goes, Run and Run at full speed are off and Stop is on. Focus, where it was on a
// button that goes off (or lost with one), goes to the console, where a second press of the
// key that started the run, or of the program's key, does no harm: Stop takes a deliberate act.
// After the run it goes back to the button that started it. The page's load moves no focus.
function setRunning(running) {
  const focused = document.activeElement;
  const goingOff = running ? [runButton, fastButton] : [stopButton, keyButton];
  stopButton.disabled = !running;
  runButton.disabled = fastButton.disabled = running || !workerReady;
  const lost = focused === document.body || focused === null;
  if (running) {
    if (goingOff.includes(focused) || lost) parkFocus();
  } else if (goingOff.includes(focused) || lost || (focused === consolePanel && focusParked)) {
    if (!runButton.disabled && lastButton !== null) moveFocus(lastButton);
  }
}

function clearRun() {
  consolePanel.textContent = '';
  eventList.replaceChildren();
  lineHistory.replaceChildren();
  $('result').hidden = true;
  $('player').removeAttribute('src');
  traced = null;
  forgetTrace();
  window.eventsSeen = [];
  window.soundHanded = [];
  window.keyWait = null;
  window.eventsTimed = [];
  window.workletPlayed = 0;
  window.workletFirstReport = null;
  resetProgress();
}

// One run at a time: the buttons go off on the click, before anything is awaited, and a click
// while a run goes (or while the worker is not ready) does nothing.
async function startRun(live, button) {
  if (current !== null || !workerReady) return;
  const settings = readSettings();
  if (settings === null) {
    say('refused', 'A setting of the device is wrong: see "The device" below.');
    $(Object.keys(NUMBER_FIELDS).find((id) => fieldValue(id) === null)).focus();
    return;
  }
  const id = ++runCount;
  current = { id, live, button, settings };
  lastButton = button;
  window.runsStarted++;
  setRunning(true);
  clearRun();
  flushSound(id);
  if (live) {
    say('starting', 'Starting the sound...');
    await startAudio();
    if (current?.id !== id) return;  // stopped meanwhile
    flushSound(id);
    startScope();
    microphoneNote.textContent = settings.microphone ?
      'The page asks for the microphone when the program asks for the key to record.' :
      'The device records a warbling tone.';
  }
  say('running', live ? 'Running.' : 'Running at full speed...');
  workerReady = false;
  current.startedMs = performance.now();
  worker.postMessage({ start: id, live, faults: settings });
  // A microphone kept from an earlier run records from the start.
  if (live && settings.microphone && audio.microphone !== null) {
    worker.postMessage({ microphone: true });
  }
}

// The run ends now: its worker and its sound go (the worklet's queue with them).
function stopRun(state, text) {
  if (current === null) return;
  const { live, button } = current;
  current = null;
  promptAt = null;
  keyButton.hidden = true;
  stepLine.textContent = '';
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

// The key: the device time the wait took, in whole milliseconds, and how much of the sound
// queued at the prompt the card played meanwhile; of the wait's silence the module hands over
// only what the card did not already play while that sound ran out (it says how many frames it
// skipped: framesToSkip, for the tests).
function pressKey() {
  if (promptAt === null) return;
  const waitedMs = Math.round(performance.now() - promptAt.ms);
  const queuedNow = Math.max(0, framesHanded - framesPlayed);
  const playedFromQueue = Math.max(0, promptAt.queued - queuedNow);
  window.keyWait = { waitedMs, playedFromQueue, framesToSkip: null, atFrame: framesHanded };
  promptAt = null;
  if (document.activeElement === keyButton) parkFocus();
  keyButton.hidden = true;
  say('running', 'Running.');
  showProgress();
  worker.postMessage({ key: true, waitedMs, playedFromQueue });
}

// The run's result in words, beside its figures.
function resultText(run) {
  const output = run.output;
  let what;
  if (output.includes('Quavex not detected')) {
    what = 'the program found no device at 378h, 278h or 3BCh and said so';
  } else if (output.includes('Quavex lost')) {
    what = 'the program lost the device (it stopped answering) and gave up';
  } else if (output.includes('All done')) {
    what = 'the program found the device, played the scale and the clip, recorded and played ' +
        'the recording back';
  } else {
    what = 'the program ended';
  }
  const accesses = run.accesses.toLocaleString('en');
  const kept = run.violations === 0 ?
    `it kept to the device's protocol in all ${accesses} port accesses` :
    `it broke the device's protocol ${run.violations} times in ${accesses} port accesses ` +
      '(see "What happened" below)';
  return `Ended: ${what}; ${kept}. Exit code ${run.exitCode}, ` +
      `${(run.deviceTimeNs / 1e9).toFixed(3)} s of device time.`;
}

// The run is over once its sound has played to its end: the program's end first, then the
// card's last second (the sound's tail and what the card had queued).
function finishRun() {
  if (current === null || current.ended === undefined) return;
  const message = current.ended;
  clearTimeout(current.endTimer);
  current = null;
  drawWholeRun(message.sound);
  promptAt = null;
  keyButton.hidden = true;
  stepLine.textContent = '';
  setRunning(false);
  say('ended', resultText(message));
}

function onWorkerMessage(event) {
  if (event.target !== worker) return;  // a stopped run's last words
  const message = event.data;
  if (message.loading !== undefined) {
    const { loaded, total } = message.loading;
    if (total > 0) {
      $('loading').value = loaded / total;
      window.loadingSeen.push(loaded / total);
      if (status.dataset.state === 'loading') {
        say('loading', `Loading the program: ${Math.round(loaded / 1024)} of ` +
            `${Math.round(total / 1024)} kB...`);
      }
    }
    return;
  }
  if (message.failed !== undefined) {
    say('failed', message.failed);
    return;
  }
  if (message.ready) {
    // From the page's start: its load, for the tests.
    if (window.readyAfterMs === undefined) window.readyAfterMs = performance.now();
    if (steps === null) steps = message.steps;
    $('loading').hidden = true;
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
  if (message.traced !== undefined) {
    offerTrace(message.bytes);
    return;
  }
  if (current === null || message.run !== current.id) return;
  if (message.ended) {
    window.lastRun = message;  // for the tests: the run as the module gave it
    window.runsEnded++;
    workerReady = true;  // the worker takes the next run as soon as it has ended one
    offerResult(message, current.settings);
    if (message.panel !== undefined) showText(message.panel);
    if (message.lines !== undefined) showEvents(message.lines);
    sayRecorded(message.recorded);
    current.ended = message;
    promptAt = null;
    keyButton.hidden = true;
    const queuedS = Math.max(0, framesHanded - framesPlayed) / RATE_HZ;
    if (!current.live || audio === null || audio.context.state !== 'running' || queuedS === 0) {
      finishRun();
      return;
    }
    say('ending', 'The program has ended; its sound plays to its end...');
    stepLine.textContent = '';
    // Should the card stop reporting (a suspended device), the run ends all the same.
    current.endTimer = setTimeout(finishRun, queuedS * 1000 + 2000);
  } else if (message.events !== undefined) {
    showEvents(message.events);
  } else if (message.text !== undefined) {
    showText(message.text);
  } else if (message.screen !== undefined) {
    showText(message.screen);
  } else if (message.keyWaitSkipped !== undefined) {
    if (window.keyWait !== null) window.keyWait.framesToSkip = message.keyWaitSkipped;
  } else if (message.sound !== undefined) {
    window.soundHanded.push(message.sound.slice());
    framesHanded += message.sound.length;
    audio.node.port.postMessage({ run: current.id, frames: message.sound }, [message.sound.buffer]);
  } else if (message.prompt) {
    promptAt = { ms: performance.now(), queued: Math.max(0, framesHanded - framesPlayed) };
    keyButton.hidden = false;
    moveFocus(keyButton);
    say('waiting', 'The program waits for a key: press one, or tap "Press a key".');
    showProgress();
    if (current.settings.microphone) startMicrophone();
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

// A number field is applied when the user commits it (Enter, or leaving it), not at each step
// of its arrows, nor when the page moves focus away; a checkbox when changed. Either changes the
// address, and restarts a run going.
const applied = {};
function commit(id) {
  const settings = readSettings();
  if (settings === null) return;
  writeAddress();
  const value = $(id).type === 'checkbox' ? $(id).checked : fieldValue(id);
  if (applied[id] === value) return;
  applied[id] = value;
  if (current !== null && current.ended === undefined && id !== 'microphone') restartRun();
}

readAddress();
for (const id of Object.keys(CHECKBOXES)) {
  applied[id] = $(id).checked;
  $(id).addEventListener('change', () => commit(id));
}
for (const id of Object.keys(NUMBER_FIELDS)) {
  applied[id] = fieldValue(id);
  $(id).addEventListener('blur', () => {
    if (!focusMovedByPage) commit(id);
  });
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
stopButton.addEventListener('click', () => {
  if (current?.ended !== undefined) {
    flushSound(0);
    finishRun();
  } else {
    stopRun('stopped', 'Stopped.');
  }
});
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
