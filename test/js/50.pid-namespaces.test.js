'use strict';
// Two containers sharing a volume: writers in PID namespaces of their own, where
// each is pid 1, write into one store at once. The store stays sound and keeps
// every write it acknowledged to either.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { STANDIN_ONLY } = require('./helpers/host');
const { caseFolders, ROLES, runRole } = require('./helpers/store-file');
const { runForJson } = require('./helpers/json-process');
const { succeed } = require('./helpers/cli');

const { freshFolder } = caseFolders('hivekit-namespaces-');
const RUNS = 3;
const SECONDS = 3;

const noNamespaces = () => !STANDIN_ONLY &&
  spawnSync('unshare', ['--pid', '--fork', 'true']).status !== 0 &&
  'cannot make a PID namespace here (needs root and unshare)';

// A load role in a PID namespace of its own, through unshare.
const inOwnPidNamespace = (role, args, env) => runForJson(role, 'unshare',
  ['--pid', '--fork', process.execPath, ROLES, role, JSON.stringify(args)], { env });

test('two writers of pid 1 in namespaces of their own keep the store sound and every acknowledged write', { skip: STANDIN_ONLY || noNamespaces() }, async () => {
  for (let run = 0; run < RUNS; run++) {
    const store = path.join(freshFolder(), 'registry.db');
    const env = { ...process.env, HIVEKIT_STORE: store };
    const writers = await Promise.all([0, 1].map((id) => inOwnPidNamespace('timedWriter', { id, seconds: SECONDS }, env)));
    assert.deepEqual(writers.map((writer) => writer.pid), [1, 1], 'each writer is pid 1');
    assert.deepEqual(writers.map((writer) => writer.refused), [false, false], `run ${run}: every write acknowledged`);
    assert.match(succeed(['check'], store).stdout.toString(), /is sound/, `run ${run}`);
    const check = await runRole('acknowledgedCheck', { acknowledged: writers.map((writer) => writer.acknowledged) }, env);
    assert.deepEqual(check.wrong, [], `run ${run}: ${check.wrongCount} of the acknowledged writes are not as written`);
  }
});
