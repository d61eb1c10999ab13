'use strict';
// The package as a user installs it, and the environment its builds run in.
const { execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');

const ROOT = path.join(__dirname, '..', '..', '..');

// The tarball `npm pack` makes of this tree, in `directory`, or the one the
// test stage packed once for all its files (HIVEKIT_TEST_TARBALL).
function tarball(directory) {
  if (process.env.HIVEKIT_TEST_TARBALL) return process.env.HIVEKIT_TEST_TARBALL;
  const name = execFileSync('npm', ['pack', '--pack-destination', directory, '--silent'], { cwd: ROOT, encoding: 'utf8' })
    .trim().split('\n').pop();
  return path.join(directory, name);
}

// An empty project in `directory`/app with the package installed from its
// tarball, its install script not run (each case builds it as it needs).
// Returns { app, pkg }, pkg being the installed package's folder.
function installedPackage(directory) {
  const app = path.join(directory, 'app');
  const packed = tarball(directory);
  fs.mkdirSync(app);
  // allowScripts lets npm rebuild run the package's install script, as a user approves it.
  fs.writeFileSync(path.join(app, 'package.json'),
    `${JSON.stringify({ name: 'app', version: '1.0.0', private: true, allowScripts: { [`file:${packed}`]: true } })}\n`);
  execFileSync('npm', ['install', '--ignore-scripts', '--prefer-offline', '--no-audit', '--no-fund', packed],
    { cwd: app, stdio: ['ignore', 'ignore', 'inherit'] });
  return { app, pkg: path.join(app, 'node_modules', 'hivekit') };
}

// The environment of a user whose home is `home` (a folder, empty unless a
// case puts npm settings there): none of the npm settings, proxies or addon
// that the test run has, nor the sanitizer runtime a sanitizer stage preloads.
function userEnvironment(home, changes = {}) {
  const env = { ...process.env };
  for (const name of Object.keys(env)) {
    if (/^npm_|^https?_proxy$|^no_proxy$|^HIVEKIT_|^LD_PRELOAD$|^(ASAN|UBSAN)_OPTIONS$|^XDG_CACHE_HOME$/i.test(name)) delete env[name];
  }
  fs.mkdirSync(home, { recursive: true });
  return { ...env, HOME: home, npm_config_update_notifier: 'false', ...changes };
}

// Runs a command to its end: { status, stdout, stderr, seconds }.
async function run(command, args, options) {
  const started = Date.now();
  const outcome = await promisify(execFile)(command, args, { maxBuffer: 64 << 20, ...options })
    .then((out) => ({ status: 0, ...out }), (error) => ({ status: error.code, stdout: error.stdout, stderr: error.stderr }));
  return { ...outcome, seconds: (Date.now() - started) / 1000 };
}

module.exports = { installedPackage, userEnvironment, run, ROOT };
