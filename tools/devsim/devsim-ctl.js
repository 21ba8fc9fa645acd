#!/usr/bin/env node
'use strict';
// Sends control commands to a running simulator's --control socket and prints the
// replies: devsim-ctl.js SOCKET 'JSON' ['JSON'...]  (or the commands as lines on stdin).
// Exit status 1 when a reply says "ok": false.
const net = require('net');
const readline = require('readline');

const [sock, ...cmds] = process.argv.slice(2);
if (!sock) {
  process.stderr.write('usage: devsim-ctl.js SOCKET [JSON-COMMAND...]\n');
  process.exit(2);
}

async function commands() {
  if (cmds.length) return cmds;
  const lines = [];
  for await (const line of readline.createInterface({ input: process.stdin })) if (line.trim()) lines.push(line);
  return lines;
}

commands().then((list) => {
  let pending = list.length;
  let failed = false;
  if (pending === 0) process.exit(0);
  const c = net.createConnection(sock, () => { for (const l of list) c.write(l.trim() + '\n'); });
  c.on('error', (e) => { process.stderr.write(`devsim-ctl: ${e.message}\n`); process.exit(1); });
  readline.createInterface({ input: c }).on('line', (line) => {
    process.stdout.write(line + '\n');
    try { if (JSON.parse(line).ok !== true) failed = true; } catch (_) { failed = true; }
    if (--pending === 0) { c.end(); process.exit(failed ? 1 : 0); }
  });
});
