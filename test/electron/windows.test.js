'use strict';
// The Windows addon for an Electron, built on Linux as an application built
// for Windows here needs it (`npm run build:windows -- --target …` in the
// package installed in the application), then loaded under Wine, from where
// the package's loader finds it, by node.exe 22 copied under the name an
// Electron application's executable has. The target's headers are Node.js
// 22's, served with a node.lib and without one, so that node.exe 22 loads it.
// scripts/test/electron.sh makes the Wine prefix and names its wine64
// (HIVEKIT_TEST_WINE), or says why there is none (HIVEKIT_TEST_NO_WINE).
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { abiOfFile } = require('../../lib/abi');
const { findToolchain } = require('../../scripts/build/windows-addon/toolchain');
const { headersRelease, httpMirror } = require('../js/helpers/header-mirror');
const { EXERCISE, EXERCISED } = require('../js/helpers/host-exercise');
const { targetLine } = require('./helpers/target');
const { installedPackage, userEnvironment, run } = require('./helpers/installed');

const WINE = process.env.HIVEKIT_TEST_WINE;
const toolchain = findToolchain();
const skip = toolchain.missing || (!WINE && (process.env.HIVEKIT_TEST_NO_WINE ||
  'runs node.exe under Wine, whose prefix scripts/test/electron.sh makes'));

// The Windows form of a path here: Wine's drive Z: is the root.
const windowsPath = (file) => `Z:${file.replace(/\//g, '\\')}`;

// Runs the exercise in `host` under Wine with the package at `entry`: what it printed, parsed.
function exerciseUnderWine(host, entry, folder) {
  const key = `HKEY_CURRENT_USER\\Software\\hivekit-test\\electron-${crypto.randomBytes(8).toString('hex')}`;
  // node.exe as on a Windows machine: none of npm's settings or this machine's certificates.
  const env = Object.fromEntries(Object.entries(process.env).filter(([name]) => !/^npm_|^NODE_EXTRA_CA_CERTS$|^HIVEKIT_/.test(name)));
  // Standard output to a file: through a pipe, node.exe under Wine may not write.
  const output = path.join(folder, 'exercise.out');
  const fd = fs.openSync(output, 'w');
  try {
    const ran = spawnSync(WINE, [windowsPath(host), '-e', EXERCISE, windowsPath(entry), key],
      { cwd: folder, env, stdio: ['ignore', fd, fd], timeout: 120000 });
    assert.equal(ran.status, 0, `${host} under Wine: ${ran.error?.message ?? ''}\n${fs.readFileSync(output, 'utf8')}`);
  } finally {
    fs.closeSync(fd);
  }
  return JSON.parse(fs.readFileSync(output, 'utf8'));
}

test('npm run build:windows for an Electron target makes a prebuild that a renamed node.exe 22 loads under Wine', { skip, timeout: 600000 }, async (t) => {
  const { nodeForWindows } = require('../../scripts/node-lines/packages');
  const { importLibrary } = require('../../scripts/build/windows-addon/build');
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-electron-windows-'));
  t.after(() => fs.rmSync(directory, { recursive: true, force: true }));
  const target = targetLine(22);
  const { exe } = nodeForWindows(target.version);
  // node.lib as a header server has it: node.exe's exports.
  const libraryFolder = path.join(directory, 'node-lib');
  fs.mkdirSync(libraryFolder);
  const nodeLib = fs.readFileSync(importLibrary(toolchain, exe, libraryFolder));
  const { app, pkg } = installedPackage(directory);
  // Named as electron-builder names an application's executable, after its product name.
  const host = path.join(app, 'Hivekit Demo.exe');
  fs.copyFileSync(exe, host);
  const prebuild = path.join(pkg, 'prebuilds', 'win32-x64', `registry.abi${target.abi}.node`);
  const libraryPath = `/v${target.version}/win-x64/node.lib`;

  const cases = [
    { name: 'a server with node.lib', release: headersRelease(target.version, target.include, { 'win-x64/node.lib': nodeLib }) },
    { name: 'a server without node.lib', release: headersRelease(target.version, target.include),
      said: (url) => `Windows addon: 404 Not Found from ${url}${libraryPath}: linking against an import library of the addon's own imports` },
  ];
  for (const [i, { name, release, said }] of cases.entries()) {
    const server = await httpMirror(release);
    let outcome;
    try {
      // Nothing of the package's own win32 prebuilds may stand in for the one made here.
      fs.rmSync(path.dirname(prebuild), { recursive: true, force: true });
      outcome = await run('npm', ['run', 'build:windows', '--', '--runtime=electron', `--target=${target.version}`, `--dist-url=${server.url}`],
        { cwd: pkg, env: userEnvironment(path.join(directory, `home-${i}`)) });
    } finally {
      server.close();
    }
    assert.equal(outcome.status, 0, `${name}:\n${outcome.stdout}\n${outcome.stderr}`);
    assert.doesNotMatch(`${outcome.stdout}${outcome.stderr}`, /npm warn Unknown \w+ config/, name);
    assert.ok(server.asked.includes(libraryPath), `${name}: node.lib was asked for`);
    if (said) assert.ok(outcome.stdout.includes(said(server.url)), `${name}:\n${outcome.stdout}`);
    assert.match(outcome.stdout, new RegExp(`^Windows addon: built prebuilds/win32-x64/registry\\.abi${target.abi}\\.node for ` +
      `electron ${target.version} in [\\d.]+ s: it registers node_register_module_v${target.abi}, `, 'm'), name);
    assert.equal(abiOfFile(prebuild), target.abi, name);
    t.diagnostic(`build: npm run build:windows, ${name}: ${outcome.seconds.toFixed(1)} s; ` +
      `prebuilds/win32-x64/registry.abi${target.abi}.node registers ABI ${abiOfFile(prebuild)}`);

    const printed = exerciseUnderWine(host, pkg, app);
    assert.equal(printed.host, 'Hivekit Demo.exe', name);
    assert.equal(printed.loaded.toLowerCase(), windowsPath(prebuild).toLowerCase(), `${name}: the loader found the prebuild made here`);
    assert.deepEqual(printed.results, EXERCISED, name);
  }
});
