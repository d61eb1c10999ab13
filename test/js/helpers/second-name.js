'use strict';
// Run in a private mount namespace by the second-names suite, as root:
// `node second-name.js FROM ONTO FIRST SECOND` binds FROM onto ONTO, so that
// the store file FIRST is reached as SECOND too; writes through both names at
// once, the second starting while the first writes, and meanwhile asks the
// hivekit command for the key through the second. Prints, as JSON, how many
// writes each name acknowledged, how many of those do not read back through the
// first name, and what the command answered.
const { spawn, spawnSync } = require('node:child_process');
const path = require('node:path');

const ENTRY = path.join(__dirname, '..', '..', '..');
const SHIM = path.join(__dirname, '..', '..', '..', 'bin', 'hivekit.js');
const KEY = 'HKEY_CURRENT_USER\\Software\\names';
const [from, onto, first, second] = process.argv.slice(2);

// Writes v0, v1, ... beneath KEY\name for 1.5 s; gives the indices acknowledged.
const WRITER = `
  const r = require(process.argv[1]);
  const [key, name] = process.argv.slice(2);
  const acknowledged = [];
  const end = Date.now() + 1500;
  for (let i = 0; Date.now() < end; i++) if (r.setString(key + '\\\\' + name, 'v' + i, name + i)) acknowledged.push(i);
  process.stdout.write(JSON.stringify(acknowledged));`;

function writeThrough(store, name) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', WRITER, ENTRY, KEY, name], {
      env: { ...process.env, HIVEKIT_STORE: store }, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.on('error', reject);
    child.on('close', () => resolve(JSON.parse(out)));
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

(async () => {
  const bound = spawnSync('mount', ['--bind', from, onto], { encoding: 'utf8' });
  if (bound.status !== 0) {
    process.stdout.write(JSON.stringify({ unmounted: bound.stderr || String(bound.error) }));
    return;
  }
  const one = writeThrough(first, 'one');
  await pause(300);
  const two = writeThrough(second, 'two');
  await pause(300);
  const told = spawnSync(process.execPath, [SHIM, 'export', KEY, '-o', '-'], {
    env: { ...process.env, HIVEKIT_STORE: second }, encoding: 'utf8' });
  const acknowledged = { one: await one, two: await two };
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
