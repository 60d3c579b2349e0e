// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the demo in a WebAssembly module, away from the page's own thread, one run at a time: a
// whole run at once (the module built without Asyncify, which only a run that waits needs), or
// a live one paced to the wall clock, whose console and sound go to the page as they come and
// whose key wait waits for the page's key. Every message about a run carries the run's number.
'use strict';

// The device runs this far ahead of the wall clock, so that the sound card always has sound
// queued (as quavex-sim --play has it): the module's figure, once it is loaded.
let leadS = 0;
let wallStartMs = 0;
let keyPressed = null;
let running = null;  // the number of the run going, or null
let atOnce = null;   // the modules
let live = null;
// Where a run at once has its sound made while it goes on, as quavex-sim makes it on threads of
// its own (sound_worker.js): null where a worker cannot start one, the module then making it.
let soundWorker = null;
let soundMade = null;  // while a run at once waits for its sound

function faultArguments(f) {
  return [f.noDevice ? 1 : 0, f.unplugAfter, f.busyStuckFrom, f.slow, f.neverBlockReady ? 1 : 0];
}

// sound: the run's, when made elsewhere.
function summary(module, run, exitCode, sound = null) {
  const soundAt = module._quavex_sound() >> 1;
  const vcdAt = module._quavex_vcd();
  return {
    run,
    // The whole run's sound and port lines, for the page's player and downloads.
    sound: sound ?? module.HEAP16.slice(soundAt, soundAt + module._quavex_sound_frames()),
    vcd: module.HEAPU8.slice(vcdAt, vcdAt + module._quavex_vcd_bytes()),
    ended: true,
    exitCode,
    output: module.UTF8ToString(module._quavex_output()),
    report: module.UTF8ToString(module._quavex_report()),
    deviceTimeNs: module._quavex_device_time_ns(),
    accesses: module._quavex_accesses(),
    violations: module._quavex_violations(),
  };
}

// Every message to the page, the module's own (console, sound, port view) among them, carries
// the number of the run it is about.
const post = self.postMessage.bind(self);
self.postMessage = (message) => post({ ...message, run: message.run ?? running });

// The modules' code, fetched with the page told how much of it has come (most of the page's
// download), then compiled from those bytes.
async function fetchAll(names) {
  const responses = await Promise.all(names.map((name) => fetch(name)));
  for (const response of responses) {
    if (!response.ok) throw new Error(`${response.url}: ${response.status} ${response.statusText}`);
  }
  const total = responses.reduce((sum, r) => sum + Number(r.headers.get('Content-Length') ?? 0), 0);
  let loaded = 0;
  postMessage({ loading: { loaded, total } });
  return Promise.all(responses.map(async (response) => {
    const reader = response.body.getReader();
    const pieces = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      pieces.push(value);
      loaded += value.length;
      postMessage({ loading: { loaded, total } });
    }
    const bytes = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
    let at = 0;
    for (const piece of pieces) {
      bytes.set(piece, at);
      at += piece.length;
    }
    return bytes;
  }));
}

async function loadModules() {
  importScripts('quavex.js', 'quavex_live.js');
  const [atOnceCode, liveCode] = await fetchAll(['quavex.wasm', 'quavex_live.wasm']);
  let sound;
  [atOnce, live, sound] = await Promise.all([QuavexModule({ wasmBinary: atOnceCode }),
    QuavexLiveModule({ wasmBinary: liveCode }), startSoundWorker(atOnceCode)]);
  if (sound !== null) useSoundWorker(sound);
  leadS = live._quavex_live_lead_s();
  live.waitKey = () => new Promise((resolve) => {
    keyPressed = resolve;
    postMessage({ prompt: true });
  });
  // Waits only when the device is ahead by more than the lead; a wait of nothing is no timer
  // (a timer's least delay would hold the run back).
  live.pace = (deviceSeconds) => {
    const waitMs = wallStartMs + (deviceSeconds - leadS) * 1000 - performance.now();
    if (waitMs <= 1) return undefined;
    return new Promise((resolve) => setTimeout(resolve, waitMs));
  };
}

// The sound's worker, with a copy of the module's code; null without one (a worker that cannot
// start another, or it failed to load): the module makes the sound itself.
async function startSoundWorker(code) {
  if (typeof Worker === 'undefined') return null;
  const worker = new Worker('sound_worker.js');
  const started = await new Promise((resolve) => {
    worker.onmessage = (event) => resolve(event.data.ready === true);
    worker.onerror = (event) => {
      event.preventDefault();
      resolve(false);
    };
    worker.postMessage({ code });
  });
  if (!started) {
    worker.terminate();
    return null;
  }
  return worker;
}

function useSoundWorker(worker) {
  worker.onmessage = (event) => {
    if (event.data.sound !== undefined && soundMade !== null) soundMade(event.data.sound);
  };
  // Should it fail later (out of memory, say), the module makes the sound from then on, and
  // the run that waits for it is made again so.
  worker.onerror = (event) => {
    event.preventDefault();
    worker.terminate();
    soundWorker = null;
    atOnce._quavex_sound_elsewhere(0);
    if (soundMade !== null) soundMade(null);
  };
  soundWorker = worker;
  atOnce.soundRecords = (records) => worker.postMessage({ records }, [records.buffer]);
  atOnce._quavex_sound_elsewhere(1);
}

async function run(message) {
  const id = message.start;
  if (message.live) {
    const module = live;
    wallStartMs = performance.now();
    const exitCode = await module.ccall(
        'quavex_live', 'number', ['number', 'number', 'number', 'number', 'number'],
        faultArguments(message.faults), { async: true });
    const result = summary(module, id, exitCode);
    result.recorded = { microphone: module._quavex_microphone_samples(),
      tone: module._quavex_tone_samples() };
    return result;
  }
  const module = atOnce;
  const started = performance.now();
  const made = soundWorker === null ? null : new Promise((resolve) => { soundMade = resolve; });
  let exitCode = module._quavex_run(...faultArguments(message.faults));
  const sound = made === null ? null : await made;
  soundMade = null;
  if (made !== null && sound === null) exitCode = module._quavex_run(...faultArguments(message.faults));
  const seconds = (performance.now() - started) / 1000;
  const result = summary(module, id, exitCode, sound);
  result.soundBy = sound === null ? 'module' : 'sound worker';
  result.panel = module.UTF8ToString(module._quavex_panel());
  result.lines = JSON.parse(module.UTF8ToString(module._quavex_lines()));
  result.timesRealTime = result.deviceTimeNs / 1e9 / seconds;
  return result;
}

onmessage = async (event) => {
  const message = event.data;
  if (message.heard) {
    if (live === null || running === null) return;
    const samples = message.heard.subarray(0, 4096);
    live.HEAPU8.set(samples, live._quavex_microphone_staging());
    live._quavex_microphone_push(samples.length);
    return;
  }
  if (message.microphone !== undefined) {
    if (live !== null) live._quavex_microphone_on(message.microphone ? 1 : 0);
    return;
  }
  if (message.key) {
    if (keyPressed === null) return;
    live.playedFromQueue = message.playedFromQueue;
    const resolve = keyPressed;
    keyPressed = null;
    resolve(message.waitedMs);
    return;
  }
  // A run's trace, made again at once (a live run's with its key wait's length): tens of
  // megabytes, so made only when asked for.
  if (message.trace !== undefined) {
    if (running !== null || atOnce === null) {
      postMessage({ refused: message.trace });
      return;
    }
    atOnce._quavex_trace(...faultArguments(message.faults), message.keyDelayMs);
    const at = atOnce._quavex_trace_text();
    const bytes = atOnce.HEAPU8.slice(at, at + atOnce._quavex_trace_bytes());
    atOnce._quavex_trace_free();
    postMessage({ traced: message.trace, bytes }, [bytes.buffer]);
    return;
  }
  if (message.start === undefined) return;
  // One run at a time: a module has one device, one console and one sound buffer.
  if (running !== null || live === null) {
    postMessage({ refused: message.start });
    return;
  }
  running = message.start;
  const result = await run(message);
  running = null;
  postMessage(result);
};
loadModules().then(
    () => postMessage({ ready: true, steps: JSON.parse(atOnce.UTF8ToString(atOnce._quavex_steps())) }),
    (error) => postMessage({ failed: `The program did not load: ${error.message}` }));
