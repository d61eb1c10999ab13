'use strict';
// The install script's choice between the prebuild and a build from source, in
// copies of the package whose scripts/build/build.js is a stand-in that only leaves
// a mark: what npm install would compile, without compiling.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const built = require('../../lib/built');

const ROOT = path.join(__dirname, '..', '..');
const PLATFORM = `${process.platform}-${process.arch}`;

const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-install-'));
process.on('exit', () => fs.rmSync(directory, { recursive: true, force: true }));
let copies = 0;

// A copy of the package at `where` with the prebuild given (a file to copy,
// bytes, or none), and the stand-in build.
function packageCopy(where, prebuild) {
  copies += 1;
  const root = path.join(directory, String(copies), where);
  fs.cpSync(path.join(ROOT, 'lib'), path.join(root, 'lib'), { recursive: true });
  fs.mkdirSync(path.join(root, 'scripts', 'build'), { recursive: true });
  fs.copyFileSync(path.join(ROOT, 'scripts', 'build', 'install.js'), path.join(root, 'scripts', 'build', 'install.js'));
  fs.writeFileSync(path.join(root, 'scripts', 'build', 'build.js'),
    "require('node:fs').writeFileSync(require('node:path').join(__dirname, '..', '..', 'built-from-source'), '');\n");
  if (prebuild !== undefined) {
    const file = path.join(root, 'prebuilds', PLATFORM, built.prebuildName());
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (typeof prebuild === 'string') fs.writeFileSync(file, prebuild);
    else fs.copyFileSync(prebuild.copyOf, file);
  }
  return root;
}

// npm's settings of the caller (npm test runs with some) stay out, but for those
// a case sets.
function install(root, settings = {}) {
  const env = Object.fromEntries(Object.entries(process.env).filter(([name]) => !/^npm_config_|^HIVEKIT_ADDON$/i.test(name)));
  const result = spawnSync(process.execPath, [path.join(root, 'scripts', 'build', 'install.js')], {
    env: { ...env, ...settings },
    encoding: 'utf8',
    timeout: 60000,
  });
  assert.equal(result.status, 0, result.stderr);
  return { said: result.stdout.trim(), compiled: fs.existsSync(path.join(root, 'built-from-source')) };
}

test('an installed package takes a prebuild that loads and otherwise builds from source, as npm settings ask', () => {
  const installed = path.join('app', 'node_modules', 'hivekit');
  const good = { copyOf: built.addon };
  const cases = [
    { name: 'a prebuild that loads', where: installed, prebuild: good, compiled: false, said: /^hivekit: using the prebuilt addon for / },
    { name: 'a prebuild that does not load', where: installed, prebuild: 'not a shared library', compiled: true,
      said: /^hivekit: the prebuild prebuilds[\\/]\S+ does not load \(.+\); building from source$/ },
    { name: 'no prebuild', where: installed, prebuild: undefined, compiled: true,
      said: /^hivekit: there is no prebuild prebuilds[\\/]\S+ for this platform and Node\.js; building from source$/ },
    { name: '--build-from-source', where: installed, prebuild: good, settings: { npm_config_build_from_source: 'true' },
      compiled: true, said: /^hivekit: building from source, as --build-from-source asks$/ },
    { name: '--build-from-source=false', where: installed, prebuild: good, settings: { npm_config_build_from_source: 'false' },
      compiled: false, said: /^hivekit: using the prebuilt addon/ },
    { name: 'an Electron build', where: installed, prebuild: good,
      settings: { npm_config_runtime: 'electron', npm_config_target: '33.2.0' }, compiled: true,
      said: /^hivekit: building from source for what npm_config_runtime, npm_config_target name$/ },
    { name: 'a clone', where: 'clone', prebuild: good, compiled: true, said: /^$/ },
  ];
  for (const { name, where, prebuild, settings, compiled, said } of cases) {
    const outcome = install(packageCopy(where, prebuild), settings);
    assert.equal(outcome.compiled, compiled, name);
    assert.match(outcome.said, said, name);
  }
});
