// SPDX-License-Identifier: GPL-2.0-or-later
// The sound card's side: plays the frames the run hands it, in order, and silence when it has
// none (the run behind, or waiting for the key); tells the page how many of the run's frames it
// has played. A flush drops whatever is still queued and starts the count again for a new run,
// so that nothing of a stopped run is heard after it.
'use strict';

class QuavexSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.run = 0;
    this.flush(0);
    this.port.onmessage = (event) => {
      const message = event.data;
      if (message.flush !== undefined) this.flush(message.flush);
      else if (message.run === this.run) this.pieces.push(message.frames);
    };
  }

  flush(run) {
    this.run = run;
    this.pieces = [];
    this.at = 0;
    this.played = 0;
    this.sinceReport = 0;
    this.report();
  }

  report() {
    const queued = this.pieces.reduce((sum, piece) => sum + piece.length, 0) - this.at;
    this.port.postMessage({ run: this.run, played: this.played, queued });
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    for (let i = 0; i < out.length; i++) {
      if (this.pieces.length === 0) {
        out[i] = 0;
        continue;
      }
      out[i] = this.pieces[0][this.at++] / 32768;
      this.played++;
      if (this.at === this.pieces[0].length) {
        this.pieces.shift();
        this.at = 0;
      }
    }
    this.sinceReport += out.length;
    if (this.sinceReport >= 2400) {
      this.sinceReport = 0;
      this.report();
    }
    return true;
  }
}

registerProcessor('quavex-sound', QuavexSound);
