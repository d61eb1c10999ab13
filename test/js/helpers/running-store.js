'use strict';
// A process that keeps the store open and answers one command a line, for the
// tests that change the store's files beneath a running process: "read NAME",
// "write NAME TEXT", "list", "loop-read NAME MS" (reads without pause for MS ms
// and answers the last value and the count), "listen" and "unlisten" (a
// process.on('SIGBUS') listener added or removed; LISTEN_FIRST in the
// environment adds it before the first call), "signal" (a SIGBUS sent to
// itself: answers how many the listener has had), "cut-between-reads NAME"
// (reads once the change counter is due its recheck, cuts the counter to
// nothing and reads again at once, before the next recheck: both values). Each
// answer is one JSON line.
const { spawn, spawnSync } = require('node:child_process');
const { after } = require('node:test');

const ENTRY = require.resolve('../../..');
const KEY = 'HKEY_CURRENT_USER\\Software\\running';

const SCRIPT = `
  const r = require(process.argv[1]);
  const key = ${JSON.stringify(KEY)};
  const answer = (value) => process.stdout.write(JSON.stringify(value) + '\\n');
  let signals = 0;
  const onBusSignal = () => { signals++; };
  if (process.env.LISTEN_FIRST) process.on('SIGBUS', onBusSignal);
  require('node:readline').createInterface({ input: process.stdin }).on('line', (line) => {
    const [command, name, ...rest] = line.split(' ');
    if (command === 'read') answer(r.getString(key, name, 'default'));
    else if (command === 'write') answer(r.setString(key, name, rest.join(' ')));
    else if (command === 'list') answer(r.getKeyValues(key.slice('HKEY_CURRENT_USER\\\\'.length)));
    else if (command === 'listen') answer(process.on('SIGBUS', onBusSignal) && true);
    else if (command === 'unlisten') answer(process.off('SIGBUS', onBusSignal) && true);
    else if (command === 'signal') {
      process.kill(process.pid, 'SIGBUS');
      setTimeout(() => answer(signals), 100);
    } else if (command === 'cut-between-reads') {
      const due = Date.now() + 150;  // past the counter's recheck interval
      while (Date.now() < due);
      const before = r.getString(key, name, 'default');
      require('node:fs').truncateSync(process.env.HIVEKIT_STORE + '-changes', 0);
      answer([before, r.getString(key, name, 'default')]);
    } else if (command === 'loop-read') {
      const end = Date.now() + Number(rest[0]);
      let value;
      let reads = 0;
      while (Date.now() < end) { value = r.getString(key, name, 'default'); reads++; }
      answer({ value, reads });
    }
  });
  answer('ready');
`;

// A test that fails before it ends its process must not leave the file's
// run waiting for it.
const started = new Set();
after(() => { for (const child of started) child.kill(); });

// Starts the process on store; resolves once it answers.
async function startRunning(store, env = {}) {
  const child = spawn(process.execPath, ['-e', SCRIPT, ENTRY], {
    env: { ...process.env, ...env, HIVEKIT_STORE: store }, stdio: ['pipe', 'pipe', 'pipe'],
  });
  started.add(child);
  child.on('close', () => started.delete(child));
  const lines = [];
  const waiting = [];
  let buffered = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    for (let end; (end = buffered.indexOf('\n')) >= 0; buffered = buffered.slice(end + 1)) {
      lines.push(JSON.parse(buffered.slice(0, end)));
      while (waiting.length && lines.length) waiting.shift()(lines.shift());
    }
  });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal, stderr })));
  const next = () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((resolve) => waiting.push(resolve)));
  // Every answer within 60 s, or the test fails: a hang is a fault.
  const ask = (line) => {
    child.stdin.write(`${line}\n`);
    return Promise.race([next(), exited.then((end) => { throw new Error(`the process ended: ${JSON.stringify(end)}`); }),
      new Promise((_, reject) => setTimeout(() => reject(new Error(`no answer to ${line}`)), 60_000).unref())]);
  };
  await ask('ping').catch(() => {});  // the first answer is 'ready'
  return {
    ask,
    async end() { child.stdin.end(); return exited; },
  };
}

// One call in a process of its own, on store: its result.
function callOnce(store, source, env = {}) {
  const result = spawnSync(process.execPath, ['-e', `
    const r = require(process.argv[1]);
    const key = ${JSON.stringify(KEY)};
    process.stdout.write(JSON.stringify((() => { ${source} })()));
  `, ENTRY], { env: { ...process.env, ...env, HIVEKIT_STORE: store }, encoding: 'utf8', timeout: 120_000 });
  if (result.status !== 0) throw new Error(`the call failed (${result.signal ?? result.status}): ${result.stderr}`);
  return JSON.parse(result.stdout);
}

module.exports = { startRunning, callOnce, KEY, ENTRY };
