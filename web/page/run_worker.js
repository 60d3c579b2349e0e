// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the demo in the WebAssembly module, away from the page's own thread: a whole run at once,
// or a live one paced to the wall clock, whose console and sound go to the page as they come
// and whose key wait waits for the page's key.
'use strict';
importScripts('quavex.js');

// The device runs this far ahead of the wall clock, so that the sound card always has sound
// queued (as quavex-sim --play has it).
const LEAD_S = 0.15;
let wallStartMs = 0;
let keyPressed = null;

function faultArguments(f) {
  return [f.noDevice ? 1 : 0, f.unplugAfter, f.busyStuckFrom, f.slow, f.neverBlockReady ? 1 : 0];
}

function summary(module, exitCode) {
  const soundAt = module._quavex_sound() >> 1;
  const vcdAt = module._quavex_vcd();
  return {
    // The whole run's sound and port lines, for the page's downloads.
    sound: module.HEAP16.slice(soundAt, soundAt + module._quavex_sound_frames()),
    vcd: module.HEAPU8.slice(vcdAt, vcdAt + module._quavex_vcd_bytes()),
    ended: true,
    exitCode,
    output: module.UTF8ToString(module._quavex_output()),
    deviceTimeNs: module._quavex_device_time_ns(),
    accesses: module._quavex_accesses(),
    violations: module._quavex_violations(),
  };
}

QuavexModule().then((module) => {
  module.waitKey = () => new Promise((resolve) => {
    keyPressed = resolve;
    postMessage({ prompt: true });
  });
  // Waits only when the device is ahead by more than the lead; a wait of nothing is no timer
  // (a timer's least delay would hold the run back).
  module.pace = (deviceSeconds) => {
    const waitMs = wallStartMs + (deviceSeconds - LEAD_S) * 1000 - performance.now();
    if (waitMs <= 1) return undefined;
    return new Promise((resolve) => setTimeout(resolve, waitMs));
  };
  onmessage = async (event) => {
    const message = event.data;
    if (message.heard) {
      const samples = message.heard.subarray(0, 4096);
      module.HEAPU8.set(samples, module._quavex_microphone_staging());
      module._quavex_microphone_push(samples.length);
      return;
    }
    if (message.key) {
      module.framesToSkip = message.framesToSkip;
      const resolve = keyPressed;
      keyPressed = null;
      resolve(message.waitedMs);
      return;
    }
    const started = performance.now();
    if (message.live) {
      wallStartMs = started;
      const exitCode = await module.ccall(
          'quavex_live', 'number', ['number', 'number', 'number', 'number', 'number', 'number'],
          [...faultArguments(message.faults), message.microphone ? 1 : 0],
          { async: true });
      postMessage(summary(module, exitCode));
      return;
    }
    const exitCode = module._quavex_run(...faultArguments(message.faults));
    const seconds = (performance.now() - started) / 1000;
    const run = summary(module, exitCode);
    run.panel = module.UTF8ToString(module._quavex_panel());
    run.timesRealTime = run.deviceTimeNs / 1e9 / seconds;
    postMessage(run);
  };
  postMessage({ ready: true });
});
