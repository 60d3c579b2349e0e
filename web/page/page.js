// SPDX-License-Identifier: GPL-2.0-or-later
// The page: the faults chosen, a run in a worker, its console shown as the program writes it,
// its sound through an AudioWorklet in step with it, the key taken from the keyboard or a tap.
'use strict';

const RATE_HZ = 48000;
let worker = null;  // the run's; a new one for each restart
const consolePanel = document.getElementById('console');
const status = document.getElementById('status');
const runButton = document.getElementById('run');
const fastButton = document.getElementById('run-fast');
const keyButton = document.getElementById('key');

let audio = null;  // the AudioContext and the worklet's node, made at the first click
let framesHanded = 0;
let framesPlayed = 0;
let promptAt = null;  // { ms, queued } while the program waits for its key
// For the tests: the frames handed to the worklet, and where and how many the key wait skipped.
window.soundHanded = [];
window.eventsSeen = [];
window.keyWait = null;

function say(state, text) {
  status.dataset.state = state;
  status.textContent = text;
}

function faults() {
  const number = (id) => Number(document.getElementById(id).value) || 0;
  return {
    noDevice: document.getElementById('no-device').checked,
    unplugAfter: number('unplug-after'),
    busyStuckFrom: number('busy-stuck-from'),
    slow: Math.max(1, number('slow')),
    neverBlockReady: document.getElementById('never-block-ready').checked,
  };
}

// Browsers let a page make sound only after the user's gesture: the first Run makes it.
async function startAudio() {
  if (audio !== null) return;
  const context = new AudioContext({ sampleRate: RATE_HZ });
  await context.audioWorklet.addModule('sound_worklet.js');
  await context.audioWorklet.addModule('microphone_worklet.js');
  const node = new AudioWorkletNode(context, 'quavex-sound');
  node.port.onmessage = (event) => { framesPlayed = event.data; };
  node.connect(context.destination);
  audio = { context, node, microphone: null };
}

// What the device records: the microphone, once the user lets the page hear it, or the
// warbling tone quavex-sim records without one; the page says which.
const microphoneNote = document.getElementById('microphone-note');
async function startMicrophone() {
  if (!document.getElementById('microphone').checked) {
    microphoneNote.textContent = 'The device records a warbling tone.';
    return false;
  }
  if (audio.microphone !== null) return true;
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    const source = audio.context.createMediaStreamSource(stream);
    const node = new AudioWorkletNode(audio.context, 'quavex-microphone');
    node.port.onmessage = (event) => worker.postMessage({ heard: event.data },
                                                        [event.data.buffer]);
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

function offerDownload(id, blob) {
  const link = document.getElementById(id);
  if (link.href) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(blob);
  link.hidden = false;
}

// The lines as software sees the registers: the control register's bits 0 to 3 and the
// status register's bits 3 to 7 are the connector's lines.
const LINE_NAMES = {
  'data-lines': ['D7', 'D6', 'D5', 'D4', 'D3', 'D2', 'D1', 'D0'],
  'control-lines': ['SELECTIN', 'INIT', 'AUTOFD', 'STROBE'],
  'status-lines': ['BUSY', 'ACK', 'PAPEROUT', 'SELECT', 'ERROR'],
};
const LINE_BITS = { 'data-lines': 7, 'control-lines': 3, 'status-lines': 7 };
const EVENTS_KEPT = 400;
const eventList = document.getElementById('events');

function showLines(id, value) {
  const cell = document.getElementById(id);
  cell.replaceChildren(...LINE_NAMES[id].map((name, i) => {
    const line = document.createElement('span');
    line.textContent = name;
    if (value & (1 << (LINE_BITS[id] - i))) line.className = 'on';
    return line;
  }));
}

const lineHistory = document.getElementById('line-history');
const hex2 = (value) => value.toString(16).toUpperCase().padStart(2, '0');

function showEvents(report) {
  showLines('data-lines', report.data);
  showLines('control-lines', report.control);
  showLines('status-lines', report.status);
  // The lines' history, a row for each look, newest at the bottom.
  const row = document.createElement('li');
  row.textContent = `${report.t.toFixed(3)} s  data ${hex2(report.data)}h  control ` +
      `${hex2(report.control)}h  status ${hex2(report.status)}h`;
  lineHistory.append(row);
  while (lineHistory.childElementCount > EVENTS_KEPT) lineHistory.firstElementChild.remove();
  lineHistory.scrollTop = lineHistory.scrollHeight;
  for (const event of report.events) {
    const item = document.createElement('li');
    item.className = event.kind;
    item.textContent = event.t > 0 ? `${event.t.toFixed(6)} s  ${event.text}` : event.text;
    eventList.append(item);
  }
  while (eventList.childElementCount > EVENTS_KEPT) eventList.firstElementChild.remove();
  eventList.scrollTop = eventList.scrollHeight;
  window.eventsSeen.push(...report.events.map((e) => e.text));
}

function showText(text) {
  consolePanel.textContent += text.replace(/\r\n/g, '\n');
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
  keyButton.hidden = true;
  worker.postMessage({ key: true, waitedMs, framesToSkip });
}

function onWorkerMessage(event) {
  const message = event.data;
  if (message.ready) {
    window.readyAfterMs = performance.now();  // from the page's start: its load, for the tests
    runButton.disabled = fastButton.disabled = false;
    say('ready', 'Press Run.');
    if (pendingRestart !== null) {
      const { live, microphone } = pendingRestart;
      pendingRestart = null;
      start(live, microphone);
    }
  } else if (message.ended) {
    window.lastRun = message;  // for the tests: the run as the module gave it
    offerDownload('download-wav', wavFile(message.sound));
    offerDownload('download-vcd', new Blob([message.vcd], { type: 'text/plain' }));
    if (message.panel !== undefined) showText(message.panel);
    say('ended', `Ended with exit code ${message.exitCode}: ` +
        `${(message.deviceTimeNs / 1e9).toFixed(3)} s of device time, ${message.accesses} port ` +
        `accesses, ${message.violations} violations.`);
    runButton.disabled = fastButton.disabled = false;
  } else if (message.events !== undefined) {
    showEvents(message.events);
  } else if (message.text !== undefined) {
    showText(message.text);
  } else if (message.screen !== undefined) {
    showText(message.screen);
  } else if (message.sound !== undefined) {
    window.soundHanded.push(message.sound.slice());
    framesHanded += message.sound.length;
    audio.node.port.postMessage(message.sound, [message.sound.buffer]);
  } else if (message.prompt) {
    promptAt = { ms: performance.now(), queued: Math.max(0, framesHanded - framesPlayed) };
    keyButton.hidden = false;
    say('waiting', 'The program waits for a key: press one, or tap the button.');
  }
}

// A run ends only when it has: to change the device under a run is to start again, with a new
// worker (the old one, and the run in it, are dropped).
function newWorker() {
  if (worker !== null) worker.terminate();
  worker = new Worker('run_worker.js');
  worker.onmessage = onWorkerMessage;
  promptAt = null;
  keyButton.hidden = true;
  runButton.disabled = fastButton.disabled = true;
}
let lastStart = null;  // how the last run was started: a control's change starts it again

function start(live, microphone = false) {
  lastStart = { live, microphone };
  runButton.disabled = fastButton.disabled = true;
  document.getElementById('download-wav').hidden = true;
  document.getElementById('download-vcd').hidden = true;
  consolePanel.textContent = '';
  eventList.replaceChildren();
  lineHistory.replaceChildren();
  window.eventsSeen = [];
  window.soundHanded = [];
  window.keyWait = null;
  framesHanded = 0;
  say('running', 'Running...');
  worker.postMessage({ live, faults: faults(), microphone });
}

newWorker();
for (const control of document.querySelectorAll('#faults input')) {
  control.addEventListener('change', () => {
    if (lastStart === null || control.id === 'microphone') return;
    newWorker();
    pendingRestart = lastStart;
  });
}
let pendingRestart = null;  // started once the new worker is ready

// Kept for use with no network once loaded (where the browser allows service workers).
if ('serviceWorker' in navigator) navigator.serviceWorker.register('offline.js');

runButton.disabled = fastButton.disabled = true;
runButton.addEventListener('click', async () => {
  await startAudio();
  start(true, await startMicrophone());
});
fastButton.addEventListener('click', () => start(false));
keyButton.addEventListener('click', pressKey);
document.addEventListener('keydown', (event) => {
  if (promptAt !== null) {
    event.preventDefault();
    pressKey();
  }
});
