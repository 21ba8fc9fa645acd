'use strict';
// The record file: one JSON object per line, written at once (synchronously) so that a
// reader polling the file sees every event as soon as it happened, and a killed
// simulator leaves no half-written buffer behind.

const fs = require('fs');

class Recorder {
  constructor(file) {
    this.fd = file ? fs.openSync(file, 'a') : null;
  }

  write(obj) {
    if (this.fd === null) return;
    const line = JSON.stringify({ t: Date.now(), ...obj }) + '\n';
    fs.writeSync(this.fd, line);
  }

  close() {
    if (this.fd !== null) fs.closeSync(this.fd);
    this.fd = null;
  }
}

module.exports = { Recorder };
