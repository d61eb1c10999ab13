'use strict';
// A process writing in a loop is killed with SIGKILL at random moments, 20 times
// over: afterwards the store opens, passes SQLite's integrity check, takes new
// writes and holds every write that was acknowledged before the kill.
const test = require('node:test');
const assert = require('node:assert/strict');
const { STANDIN_ONLY } = require('./helpers/host');
const { storeFile } = require('./helpers/store');
const { integrityCheck, runRole, killedRun } = require('./helpers/store-file');

const ROUNDS = 20;
const SPAN = 100_000;  // each round writes indices of its own: round × SPAN upward

// Starts the writer, kills it delay ms after it reports ready, and gives back the
// indices it acknowledged and the writes it saw refused.
async function killedWriter(start, delay) {
  const lines = await killedRun('crashWriter', { start }, { delay });
  return {
    acknowledged: lines.filter((line) => /^\d+$/.test(line)).map(Number),
    refused: lines.filter((line) => line.startsWith('refused')),
  };
}

// Bounded against a hang, not for speed: 40 processes start one after another,
// seconds apiece under emulation.
test('20 kills at random moments lose no acknowledged write', { skip: STANDIN_ONLY, timeout: 600_000 }, async (t) => {
  const acknowledged = [];  // ranges [first, last] of all rounds so far
  const summary = [];
  for (let round = 0; round < ROUNDS; round++) {
    // Every fourth kill lands within 5 ms of the first write, while the store opens.
    const delay = Math.round(round % 4 === 0 ? Math.random() * 5 : 5 + Math.random() * 300);
    const start = round * SPAN;
    const run = await killedWriter(start, delay);
    assert.deepEqual(run.refused, [], `round ${round}: every write answered true`);
    const count = run.acknowledged.length;
    if (count > 0) {
      assert.deepEqual(run.acknowledged, Array.from({ length: count }, (_, k) => start + k));
      acknowledged.push([start, start + count - 1]);
    }
    summary.push(`${delay} ms: ${count}`);

    // The addon opens the store as the kill left it (WAL, shared memory and change
    // counter included); SQLite's own check follows.
    const check = await runRole('verifier', { acknowledged, maybe: [start + count] });
    assert.deepEqual(check.missing, [], `round ${round}: acknowledged writes kept`);
    assert.deepEqual(check.wrong, [], `round ${round}: no value torn`);
    assert.equal(check.writable, true, `round ${round}: the store takes writes again`);
    assert.equal(integrityCheck(storeFile), 'ok', `round ${round}: integrity after the kill`);
  }
  const total = acknowledged.reduce((sum, [first, last]) => sum + last - first + 1, 0);
  t.diagnostic(`${ROUNDS} kills survived, ${total} acknowledged writes kept (kill delay: writes acknowledged) ${summary.join(', ')}`);
});
