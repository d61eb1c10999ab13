'use strict';
// The hivekit command ends with its caller: a signal that ends bin/hivekit.js
// reaches the native command, and the native command ends when its parent is
// killed outright, so that no export goes on for a caller that is gone.
const test = require('node:test');
const assert = require('node:assert/strict');
const { COMMAND_ONLY } = require('./helpers/host');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { command: NATIVE } = require('../../lib/built');

const SHIM = path.join(__dirname, '..', '..', 'bin', 'hivekit.js');
const LINUX_ONLY = COMMAND_ONLY || (process.platform !== 'linux' && 'the command watches its parent on Linux only');

const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-cli-signals-'));
process.on('exit', () => fs.rmSync(directory, { recursive: true, force: true }));
const STORE = path.join(directory, 'big.db');

// A store whose export is far more than a pipe holds: 20,000 values.
test.before(() => {
  if (LINUX_ONLY) return;
  const lines = ['Windows Registry Editor Version 5.00', ''];
  for (let i = 0; i < 20000; i++) {
    if (i % 500 === 0) lines.push(`[HKEY_CURRENT_USER\\Software\\big\\k${i / 500}]`);
    lines.push(`"value ${i}"="the text of value number ${i}, long enough to fill a pipe soon"`);
  }
  const seed = path.join(directory, 'big.reg');
  fs.writeFileSync(seed, `${lines.join('\r\n')}\r\n`);
  const result = spawnSync(process.execPath, [SHIM, 'import', seed], { env: { ...process.env, HIVEKIT_STORE: STORE } });
  assert.equal(result.status, 0, result.stderr.toString());
});

// The pids whose parent is pid, from /proc.
function childrenOf(pid) {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).filter((name) => {
    try {
      // pid (comm) state ppid ...: comm may hold blanks, so read past its last ')'.
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid;
    } catch {
      return false;  // ended while being read
    }
  }).map(Number);
}

// Whether pid still runs: there, and not a zombie waiting for its new parent to reap it.
function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

async function endsWithin(pid, milliseconds) {
  const deadline = Date.now() + milliseconds;
  while (running(pid) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
  return !running(pid);
}

// The interpreters binfmt_misc runs programs of another machine with (an
// emulator, such as qemu-user), as their /proc/PID/exe names them.
function binfmtInterpreters() {
  const folder = '/proc/sys/fs/binfmt_misc';
  if (!fs.existsSync(folder)) return [];
  // Beside the handlers, register (which cannot be read) and status.
  return fs.readdirSync(folder).filter((entry) => entry !== 'register' && entry !== 'status').flatMap((entry) => {
    const found = /^interpreter (.+)$/m.exec(fs.readFileSync(path.join(folder, entry), 'utf8'));
    return found ? [fs.realpathSync(found[1])] : [];
  });
}

// The program pid runs: its executable, or the program an interpreter of
// binfmt_misc runs, which is the interpreter's first argument.
function programOf(pid) {
  const executable = fs.readlinkSync(`/proc/${pid}/exe`);
  if (!binfmtInterpreters().includes(executable)) return executable;
  return fs.realpathSync(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[1]);
}

// The wrapper, mid-export: its native command has written the first bytes and
// is held by a pipe nobody reads any more. Whatever goes wrong on the way, the
// two are ended, so that nothing of the case runs on.
async function wrapperMidExport() {
  const wrapper = spawn(process.execPath, [SHIM, 'export'], {
    env: { ...process.env, HIVEKIT_STORE: STORE },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const ended = new Promise((resolve) => wrapper.on('exit', (status, signal) => resolve({ status, signal })));
  let native;
  try {
    await Promise.race([
      new Promise((resolve) => wrapper.stdout.once('data', resolve)),
      ended.then((end) => assert.fail(`the wrapper ended before it exported anything: ${JSON.stringify(end)}`)),
    ]);
    wrapper.stdout.pause();
    [native] = childrenOf(wrapper.pid);
    assert.ok(native !== undefined, 'the wrapper runs the native command');
    assert.equal(programOf(native), fs.realpathSync(NATIVE));
    return { wrapper, native, ended };
  } catch (error) {
    if (native !== undefined) process.kill(native, 'SIGKILL');
    wrapper.kill('SIGKILL');
    wrapper.stdout.destroy();
    wrapper.stderr.destroy();
    throw error;
  }
}

test('a signal that ends the wrapper mid-export ends the native command too', { skip: LINUX_ONLY }, async () => {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP', 'SIGKILL']) {
    const { wrapper, native, ended } = await wrapperMidExport();
    wrapper.kill(signal);
    // The wrapper ends by the signal it was sent, as a shell expects.
    assert.deepEqual(await ended, { status: null, signal }, signal);
    if (signal !== 'SIGKILL') {
      // A signal it can catch the wrapper passes on, and it ends only once the
      // command has ended and been reaped.
      assert.equal(fs.existsSync(`/proc/${native}`), false, `the wrapper did not wait for its command after ${signal}`);
    }
    assert.ok(await endsWithin(native, 10000), `the native command ${native} still runs after ${signal}`);
    wrapper.stdout.destroy();
    wrapper.stderr.destroy();
  }
});

test('the native command ends at once when the parent it was told of is gone already', { skip: LINUX_ONLY }, () => {
  // The pid of a process that has ended: the race in which the parent ends
  // before the command asks to learn of its end.
  const gone = spawnSync(process.execPath, ['-p', 'process.pid'], { encoding: 'utf8' }).stdout.trim();
  const env = { ...process.env, HIVEKIT_STORE: STORE };
  for (const [parent, expected] of [
    [gone, { status: null, signal: 'SIGTERM' }],
    [String(process.pid), { status: 0, signal: null }],
    ['', { status: 0, signal: null }],
    ['not a pid', { status: 0, signal: null }],
  ]) {
    const result = spawnSync(NATIVE, ['where'], { env: { ...env, HIVEKIT_PARENT_PID: parent }, encoding: 'utf8' });
    assert.deepEqual({ status: result.status, signal: result.signal }, expected, `HIVEKIT_PARENT_PID=${parent}`);
  }
});
