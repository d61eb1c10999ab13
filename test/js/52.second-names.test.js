'use strict';
// One store file reached under two names at once, as a bind mount or a
// container's volume gives it. A bind mount of the file alone gives the second
// name side files of its own: the processes under the name whose side files are
// in use keep the store, and those under the other are refused with the
// reason, acknowledging nothing. A bind mount of the folder shares the side
// files, and both names are served. Every acknowledged write is kept and the
// store stays sound. mount needs root, and a private mount namespace (unshare).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { STANDIN_ONLY } = require('./helpers/host');
const { caseFolders, integrityCheck } = require('./helpers/store-file');
const { callOnce } = require('./helpers/running-store');
const SCENE = path.join(__dirname, 'helpers', 'second-name.js');
const { freshFolder } = caseFolders('hivekit-names-');

function cannotMount() {
  if (process.getuid?.() !== 0) return 'mount needs root';
  const tried = spawnSync('unshare', ['-m', '--propagation', 'private', 'true']);
  if (tried.error !== undefined || tried.status !== 0) return 'unshare -m cannot run here';
  return false;
}

const MOUNTS = [
  {
    what: 'the store file alone (side files of its own): the second name is refused with the reason',
    prepare: (a, b) => { fs.writeFileSync(path.join(b, 'registry.db'), '', { mode: 0o600 }); return [path.join(a, 'registry.db'), path.join(b, 'registry.db')]; },
    shared: false,
  },
  {
    what: 'its folder (the side files shared): both names are served',
    prepare: (a, b) => [a, b],
    shared: true,
  },
];

for (const { what, prepare, shared } of MOUNTS) {
  test(`writers through a second name, a bind mount of ${what}, and nothing acknowledged is lost`, { skip: STANDIN_ONLY || cannotMount() }, () => {
    const dir = freshFolder();
    const [a, b] = ['a', 'b'].map((name) => path.join(dir, name));
    for (const folder of [a, b]) fs.mkdirSync(folder, { mode: 0o700 });
    const first = path.join(a, 'registry.db');
    const second = path.join(b, 'registry.db');
    assert.equal(callOnce(first, "return r.setString(key, 'made', 'before');"), true);
    const [from, onto] = prepare(a, b);
    const scene = spawnSync('unshare', ['-m', '--propagation', 'private', process.execPath, SCENE, from, onto, first, second], {
      encoding: 'utf8', timeout: 60_000 });
    assert.equal(scene.status, 0, scene.stderr);
    const seen = JSON.parse(scene.stdout);
    assert.equal(seen.unmounted, undefined, `mount --bind failed: ${seen.unmounted}`);
    assert.ok(seen.acknowledged.one > 0, 'the first name is served');
    assert.deepEqual(seen.unreadable, { one: 0, two: 0 }, `acknowledged: ${JSON.stringify(seen.acknowledged)}`);
    if (shared) {
      assert.ok(seen.acknowledged.two > 0, 'the second name is served too');
      assert.equal(seen.told.status, 0, seen.told.stderr);
    } else {
      assert.equal(seen.told.status, 1);
      assert.match(seen.told.stderr, new RegExp(`${second} is in use under another name, with side files other than ${second}-wal`));
    }
    assert.equal(integrityCheck(first), 'ok');
  });
}
