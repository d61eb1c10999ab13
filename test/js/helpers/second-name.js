'use strict';
// Run in a private mount namespace by the second-names suite, as root:
// `node second-name.js FROM ONTO FIRST SECOND` binds FROM onto ONTO, so that
// the store file FIRST is reached as SECOND too; writes through both names at
// once, the second starting while the first writes, and meanwhile asks the
// hivekit command for the key through the second. Prints, as JSON, how many
// writes each name acknowledged, how many of those do not read back through the
// first name, and what the command answered.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ENTRY = path.join(__dirname, '..', '..', '..');
const SHIM = path.join(__dirname, '..', '..', '..', 'bin', 'hivekit.js');
const KEY = 'HKEY_CURRENT_USER\\Software\\names';
const [from, onto, first, second] = process.argv.slice(2);

// Writes v0, v1, ... beneath KEY\name until the file STOP is there (30 s at
// most), telling its first write on standard error; gives the indices
// acknowledged.
const WRITER = `
  const fs = require('node:fs');
  const r = require(process.argv[1]);
  const [key, name, stop] = process.argv.slice(2);
  const acknowledged = [];
  const end = Date.now() + 30000;
  for (let i = 0; !fs.existsSync(stop) && Date.now() < end; i++) {
    if (r.setString(key + '\\\\' + name, 'v' + i, name + i)) acknowledged.push(i);
    if (i === 0) process.stderr.write('writing');
  }
  process.stdout.write(JSON.stringify(acknowledged));`;

// A writer through `store`: when it has made its first write (writing), and
// the indices it acknowledged once it ends (done). The names take turns by
// those events, not by pauses: a slow machine, or one under emulation, may
// take longer to start a process than a pause would last.
function writeThrough(store, name, stop) {
  const child = spawn(process.execPath, ['-e', WRITER, ENTRY, KEY, name, stop], {
    env: { ...process.env, HIVEKIT_STORE: store }, stdio: ['ignore', 'pipe', 'pipe'] });
  const writing = new Promise((resolve) => child.stderr.once('data', resolve));
  child.stderr.on('data', (chunk) => {
    if (String(chunk) !== 'writing') process.stderr.write(chunk);
  });
  const done = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.on('error', reject);
    child.on('close', () => resolve(JSON.parse(out)));
  });
  return { writing, done };
}

(async () => {
  const bound = spawnSync('mount', ['--bind', from, onto], { encoding: 'utf8' });
  if (bound.status !== 0) {
    process.stdout.write(JSON.stringify({ unmounted: bound.stderr || String(bound.error) }));
    return;
  }
  // The second name comes while the first writes, and the command while both do.
  const stop = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-names-stop-')), 'stop');
  const one = writeThrough(first, 'one', stop);
  await one.writing;
  const two = writeThrough(second, 'two', stop);
  await two.writing;
  const told = spawnSync(process.execPath, [SHIM, 'export', KEY, '-o', '-'], {
    env: { ...process.env, HIVEKIT_STORE: second }, encoding: 'utf8' });
  fs.writeFileSync(stop, '');
  const acknowledged = { one: await one.done, two: await two.done };
  fs.rmSync(path.dirname(stop), { recursive: true, force: true });
  process.env.HIVEKIT_STORE = first;
  const registry = require(ENTRY);
  const unreadable = {};
  for (const [name, indices] of Object.entries(acknowledged)) {
    unreadable[name] = indices.filter((i) => registry.getString(`${KEY}\\${name}`, `v${i}`, '') !== `${name}${i}`).length;
  }
  process.stdout.write(JSON.stringify({
    acknowledged: { one: acknowledged.one.length, two: acknowledged.two.length },
    unreadable,
    told: { status: told.status, stderr: told.stderr },
  }));
})();
