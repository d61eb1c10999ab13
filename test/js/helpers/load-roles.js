'use strict';
// The parts that the concurrency and crash tests give to other processes and
// worker threads. Each role works on the store named by HIVEKIT_STORE and
// reports a JSON summary: as a process on standard output, as a worker by
// message. Run as `node load-roles.js ROLE JSON-ARGUMENTS`.
const fs = require('node:fs');
const path = require('node:path');
const { LISTS_IN_CREATION_ORDER, LISTING_ORDER } = require('./host');

const ENTRY = path.join(__dirname, '..', '..', '..');
// On Windows every test file shares the one registry: each names a key of its
// own in HIVEKIT_LOAD_KEY, which its processes and threads inherit.
const BASE = process.env.HIVEKIT_LOAD_KEY ?? 'HKEY_CURRENT_USER\\Software\\hivekit-load';
const SHARED_KEY = `${BASE}\\shared`;
const ABSENT_NUMBER = 0x7fffffff;  // no writer stores it: every stored number has its top bit set
const ABSENT_TEXT = '\u0001absent';

// What writer w stores at index i: even indices a number, odd ones a text whose
// length varies, so that a torn or mixed value cannot pass for a stored one.
const writerKey = (w) => `${BASE}\\writer${w}`;
const valueName = (i) => (i % 2 === 0 ? `n${i}` : `s${i}`);
const numberOf = (w, i) => (0x80000000 | (w << 20) | i) | 0;
const textOf = (w, i) => `w${w}i${i}:${String.fromCharCode(0x61 + (i % 26)).repeat(i % 300)}é\u{1F600}`;
// Every writer also overwrites one value shared by all, with a text that is its own
// letter repeated: a mix of two writes shows as two letters.
const sharedTextOf = (w) => `w${w}:${String.fromCharCode(0x41 + w).repeat(500 + 40 * w)}`;
const SHARED_PATTERN = /^w(\d+):([A-Z])\2*$/;

const writtenValue = (w, i) => (i % 2 === 0 ? numberOf(w, i) : textOf(w, i));
const writeValue = (registry, w, i) => (i % 2 === 0
  ? registry.setUInt32(writerKey(w), valueName(i), numberOf(w, i))
  : registry.setString(writerKey(w), valueName(i), textOf(w, i)));
// Writer w's value at index i as the store has it now: ABSENT_NUMBER or
// ABSENT_TEXT when there is none.
const readBack = (registry, w, i) => (i % 2 === 0
  ? registry.getUInt32(writerKey(w), valueName(i), ABSENT_NUMBER)
  : registry.getString(writerKey(w), valueName(i), ABSENT_TEXT));
const isAbsent = (value) => value === ABSENT_NUMBER || value === ABSENT_TEXT;

// Every index of `writers` writers of `count` values that does not read back as
// written, as "writer/index".
function valuesNotAsWritten(registry, writers, count) {
  const wrong = [];
  for (let w = 0; w < writers; w++) {
    for (let i = 0; i < count; i++) {
      if (readBack(registry, w, i) !== writtenValue(w, i)) wrong.push(`${w}/${i}`);
    }
  }
  return wrong;
}

function sharedTextIsWhole(text, writers) {
  const match = SHARED_PATTERN.exec(text);
  return match !== null && Number(match[1]) < writers && text === sharedTextOf(Number(match[1]));
}

// The data getKeyValues lists for a value: a REG_DWORD's four bytes up to the first
// zero byte, a REG_SZ's text.
function listedData(w, i) {
  if (i % 2 === 1) return textOf(w, i);
  const bytes = Buffer.alloc(4);
  bytes.writeInt32LE(numberOf(w, i));
  const zero = bytes.indexOf(0);
  return bytes.subarray(0, zero < 0 ? 4 : zero).toString('utf8');
}

function writer(registry, { id, count, writers }) {
  let refused = 0;
  for (let i = 0; i < count; i++) {
    if (writeValue(registry, id, i) !== true) refused++;
    if (i % 20 === 0 && registry.setString(SHARED_KEY, 'shared', sharedTextOf(id)) !== true) refused++;
  }
  return { role: 'writer', id, writes: count + Math.ceil(count / 20), refused, writers };
}

// Writes in a tight loop for `seconds`, cycling over `count` values: the load
// under which the WAL must stay bounded.
function loopWriter(registry, { id, count, seconds }) {
  let writes = 0;
  let refused = 0;
  const deadline = Date.now() + seconds * 1000;
  for (let i = 0; Date.now() < deadline; i++, writes++) {
    if (writeValue(registry, id, i % count) !== true) refused++;
  }
  return { role: 'loopWriter', id, writes, refused };
}

// Reads values of every writer at random until the stop file exists: each read is
// absent or exactly what was written, and every listing pairs each name with its
// own data. A writer stores its values in index order, so once a reader has seen
// index i of a writer, a later read of any index up to i must find its value: a
// read sees every write committed before it began.
function reader(registry, { writers, count, stopFile, seconds }) {
  const highest = Array(writers).fill(-1);
  const faults = [];
  const fault = (what) => faults.length < 20 && faults.push(what);
  let reads = 0;
  let present = 0;
  const deadline = Date.now() + seconds * 1000;
  const stopped = () => fs.existsSync(stopFile) || Date.now() > deadline;
  for (let round = 0; !stopped(); round++) {
    for (let k = 0; k < 50; k++) {
      const w = Math.floor(Math.random() * writers);
      const i = Math.floor(Math.random() * count);
      const name = valueName(i);
      const got = readBack(registry, w, i);
      reads++;
      if (isAbsent(got)) {
        if (i <= highest[w]) fault(`writer ${w}: ${name} absent after index ${highest[w]} was seen`);
      } else if (got !== writtenValue(w, i)) {
        fault(`writer ${w} value ${name}: ${JSON.stringify(got).slice(0, 80)}`);
      } else {
        present++;
        highest[w] = Math.max(highest[w], i);
      }
    }
    const shared = registry.getString(SHARED_KEY, 'shared', ABSENT_TEXT);
    reads++;
    if (shared !== ABSENT_TEXT && !sharedTextIsWhole(shared, writers)) {
      fault(`shared value mixed: ${JSON.stringify(shared).slice(0, 80)}`);
    }
    if (round % 10 === 0) {
      const w = round % writers;
      const [names, data] = registry.getKeyValues(writerKey(w).slice('HKEY_CURRENT_USER\\'.length));
      reads++;
      if (names.length !== data.length) fault(`listing of writer ${w}: ${names.length} names, ${data.length} data`);
      if (names.length <= highest[w]) fault(`listing of writer ${w}: ${names.length} values after index ${highest[w]} was seen`);
      // In creation order, the first names.length values of the writer, which
      // writes in index order. Wine keeps values sorted by name, so that a value
      // written during the listing moves those after it, and one may be listed
      // twice or missed: there every name listed is still one of the writer's,
      // with its own data.
      const expected = LISTS_IN_CREATION_ORDER ? Array.from({ length: names.length }, (_, j) => valueName(j)) : names;
      const indices = expected.map((name) => Number(name.slice(1)));
      for (let j = 0; j < names.length; j++) {
        if (names[j] !== expected[j] || valueName(indices[j]) !== names[j] || data[j] !== listedData(w, indices[j])) {
          fault(`listing of writer ${w} at ${j} (${LISTING_ORDER}): ${names[j]} = ${JSON.stringify(data[j]).slice(0, 80)}`);
        }
      }
      highest[w] = Math.max(highest[w], names.length - 1);
    }
  }
  return { role: 'reader', reads, present, faults };
}

// Writes writer id's values in index order until seconds have passed or the
// store refuses one; reports how many it acknowledged, and its pid as it sees
// it (1 in a PID namespace of its own).
function timedWriter(registry, { id, seconds }) {
  const deadline = Date.now() + seconds * 1000;
  let acknowledged = 0;
  let refused = false;
  while (!refused && Date.now() < deadline) {
    if (writeValue(registry, id, acknowledged) === true) acknowledged++;
    else refused = true;
  }
  return { role: 'timedWriter', id, acknowledged, refused, pid: process.pid };
}

// After timed writers: each writer's acknowledged values (acknowledged[w] of
// them) that do not read back as written, and, with probe, whether a write now
// is acknowledged.
function acknowledgedCheck(registry, { acknowledged, probe = false }) {
  const wrong = [];
  acknowledged.forEach((count, w) => {
    for (let i = 0; i < count; i++) {
      if (readBack(registry, w, i) !== writtenValue(w, i)) wrong.push(`${w}/${i}`);
    }
  });
  const wrote = probe ? registry.setString(SHARED_KEY, 'probe', 'probe') : undefined;
  return { role: 'acknowledgedCheck', wrongCount: wrong.length, wrong: wrong.slice(0, 20), wrote };
}

// Writes until killed, reporting each write the store acknowledged as one line
// "INDEX\n", written synchronously right after the write returned.
function crashWriter(registry, { start }) {
  report('ready\n');
  for (let i = start; ; i++) {
    report(writeValue(registry, 0, i) === true ? `${i}\n` : `refused ${i}\n`);
  }
}

function report(line) {
  for (;;) {
    try {
      fs.writeSync(1, line);
      return;
    } catch (error) {
      if (error.code !== 'EAGAIN') throw error;
    }
  }
}

// The lock soak: writer `slot` cycles over `names` values of a key of its own,
// giving each the text "run:index", and reports each acknowledged index as
// "INDEX\n" until killed.
const soakKey = (slot) => `${BASE}\\soak${slot}`;
const soakText = (run, i) => `${run}:${i}`;
function soakWriter(registry, { slot, run, names }) {
  report('ready\n');
  for (let i = 0; ; i++) {
    const ok = registry.setString(soakKey(slot), `v${i % names}`, soakText(run, i));
    report(ok === true ? `${i}\n` : `refused ${i}\n`);
  }
}

// Reads the soak writers' values at random until killed; reports each value that
// is neither absent nor one a writer could have stored under its name as
// "fault ...".
function soakReader(registry, { slots, names }) {
  report('ready\n');
  for (;;) {
    const slot = Math.floor(Math.random() * slots);
    const n = Math.floor(Math.random() * names);
    const got = registry.getString(soakKey(slot), `v${n}`, ABSENT_TEXT);
    const match = /^\d+:(\d+)$/.exec(got);
    if (got !== ABSENT_TEXT && (match === null || Number(match[1]) % names !== n)) {
      report(`fault ${slot} v${n} ${JSON.stringify(got).slice(0, 80)}\n`);
    }
  }
}

// After the soak: each writer's values against the texts each may hold
// (expected[slot][name] lists them; the first is the last acknowledged).
function soakVerifier(registry, { expected }) {
  const wrong = [];
  let checked = 0;
  expected.forEach((names, slot) => {
    for (const [name, allowed] of Object.entries(names)) {
      const got = registry.getString(soakKey(slot), name, ABSENT_TEXT);
      checked++;
      if (!allowed.includes(got)) wrong.push(`${slot} ${name}: ${got}, expected one of ${allowed.join(' ')}`);
    }
  });
  return { role: 'soakVerifier', checked, wrong: wrong.slice(0, 20) };
}

// After a crash: every index in the acknowledged ranges [first, last] holds its
// value; each index in maybe (the write under way at the kill) holds its value or
// nothing; and the store takes a new write.
function verifier(registry, { acknowledged, maybe }) {
  const missing = [];
  const wrong = [];
  let checked = 0;
  for (const [first, last] of acknowledged) {
    for (let i = first; i <= last; i++) {
      const got = readBack(registry, 0, i);
      checked++;
      if (isAbsent(got)) missing.push(i);
      else if (got !== writtenValue(0, i)) wrong.push(i);
    }
  }
  for (const i of maybe) {
    const got = readBack(registry, 0, i);
    if (!isAbsent(got) && got !== writtenValue(0, i)) wrong.push(i);
  }
  const writable = registry.setString(writerKey(0), 'probe', `probe ${checked}`) === true &&
    registry.getString(writerKey(0), 'probe', '') === `probe ${checked}`;
  return { role: 'verifier', checked, missing: missing.slice(0, 20), wrong: wrong.slice(0, 20), writable };
}

const ROLES = {
  writer, loopWriter, reader, timedWriter, acknowledgedCheck, crashWriter, verifier, soakWriter, soakReader,
  soakVerifier,
};

function run(role, args) {
  return ROLES[role](require(ENTRY), args);
}

module.exports = { run, writerKey, sharedTextIsWhole, valuesNotAsWritten, SHARED_KEY, soakText };

const { isMainThread, parentPort, workerData } = require('node:worker_threads');
if (!isMainThread && workerData && workerData.loadRole) {
  parentPort.postMessage(run(workerData.loadRole, workerData.args));
} else if (require.main === module) {
  process.stdout.write(JSON.stringify(run(process.argv[2], JSON.parse(process.argv[3]))));
}
