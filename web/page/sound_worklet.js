// SPDX-License-Identifier: GPL-2.0-or-later
// The sound card's side: plays the frames the run hands it, in order, and silence when it has
// none (the run behind, or waiting for the key); tells the page how many it has played.
'use strict';

class QuavexSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.pieces = [];
    this.at = 0;
    this.played = 0;
    this.sinceReport = 0;
    this.port.onmessage = (event) => this.pieces.push(event.data);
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
      this.port.postMessage(this.played);
    }
    return true;
  }
}

registerProcessor('quavex-sound', QuavexSound);
