// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the demo in the WebAssembly module, away from the page's own thread.
'use strict';
importScripts('quavex.js');

QuavexModule().then((module) => {
  postMessage({ ready: true });
  onmessage = (event) => {
    const f = event.data;
    const started = performance.now();
    const exitCode = module._quavex_run(f.noDevice ? 1 : 0, f.unplugAfter, f.busyStuckFrom, f.slow,
                                        f.neverBlockReady ? 1 : 0);
    const seconds = (performance.now() - started) / 1000;
    const deviceTimeNs = module._quavex_device_time_ns();
    postMessage({
      exitCode,
      output: module.UTF8ToString(module._quavex_output()),
      screen: module.UTF8ToString(module._quavex_screen()),
      panel: module.UTF8ToString(module._quavex_panel()),
      deviceTimeNs,
      accesses: module._quavex_accesses(),
      violations: module._quavex_violations(),
      timesRealTime: deviceTimeNs / 1e9 / seconds,
    });
  };
});
