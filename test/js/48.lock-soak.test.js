'use strict';
// Writers and readers in processes of their own, each killed with SIGKILL at a
// random moment and replaced, for SOAK_MS: a kill may land while the process
// holds any of the WAL index's locks or the mutex of their table. Every write
// acknowledged before a kill is found afterwards, no reader ever sees a value
// that no writer stored, and the store passes SQLite's integrity check.
const test = require('node:test');
const assert = require('node:assert/strict');
const { STANDIN_ONLY } = require('./helpers/host');
const { storeFile } = require('./helpers/store');
const { integrityCheck, runRole, killedRun } = require('./helpers/store-file');
const { soakText } = require('./helpers/load-roles');

// Three minutes; the runs that repeat every suite under other Node.js lines and
// builds soak for less (HIVEKIT_SOAK_MS), as the locks are the same code there.
const SOAK_MS = Number(process.env.HIVEKIT_SOAK_MS) || 180_000;
const WRITERS = 3;
const READERS = 3;
const NAMES = 200;  // values each writer cycles over

// Now and then within a few milliseconds of the first access, while the process
// joins the lock table.
const killDelay = () => (Math.random() < 0.2 ? Math.random() * 5 : 20 + Math.random() * 600);

test('writers and readers killed at random for minutes lose no acknowledged write', { skip: STANDIN_ONLY, timeout: SOAK_MS + 120_000 }, async (t) => {
  const deadline = Date.now() + SOAK_MS;
  // expected[slot][name]: the texts the value may hold, the last acknowledged first.
  const expected = Array.from({ length: WRITERS }, () => ({}));
  const counts = { writerRuns: 0, readerRuns: 0, acknowledged: 0 };
  const faults = [];
  let run = 0;

  async function writerSlot(slot) {
    while (Date.now() < deadline) {
      const thisRun = run++;
      const lines = await killedRun('soakWriter', { slot, run: thisRun, names: NAMES }, { delay: killDelay });
      counts.writerRuns++;
      const refused = lines.filter((line) => line.startsWith('refused'));
      if (refused.length > 0) faults.push(`writer ${slot} run ${thisRun}: ${refused[0]}`);
      const acknowledged = lines.filter((line) => /^\d+$/.test(line)).map(Number);
      acknowledged.forEach((i, k) => {
        if (i !== k) faults.push(`writer ${slot} run ${thisRun}: acknowledged ${i} at ${k}`);
        expected[slot][`v${i % NAMES}`] = [soakText(thisRun, i)];
      });
      counts.acknowledged += acknowledged.length;
      // The write under way at the kill may or may not have landed.
      const next = acknowledged.length;
      const name = `v${next % NAMES}`;
      expected[slot][name] = [...(expected[slot][name] ?? ['\u0001absent']), soakText(thisRun, next)];
    }
  }

  async function readerSlot() {
    while (Date.now() < deadline) {
      const lines = await killedRun('soakReader', { slots: WRITERS, names: NAMES }, { delay: killDelay });
      counts.readerRuns++;
      faults.push(...lines.filter((line) => line.startsWith('fault')));
    }
  }

  await Promise.all([
    ...Array.from({ length: WRITERS }, (_, slot) => writerSlot(slot)),
    ...Array.from({ length: READERS }, () => readerSlot()),
  ]);
  assert.deepEqual(faults.slice(0, 20), [], 'every write answered true and every read was a stored value');

  const check = await runRole('soakVerifier', { expected });
  assert.deepEqual(check.wrong, [], 'every acknowledged write found');
  assert.equal(integrityCheck(storeFile), 'ok');
  t.diagnostic(`${counts.writerRuns} writer and ${counts.readerRuns} reader processes killed; ` +
    `${counts.acknowledged} acknowledged writes, ${check.checked} values checked`);
});
