'use strict';
// The build's check of what it needs (`node scripts/build.js --check`): each
// missing piece of the system named with the package that brings it on
// Debian/Ubuntu, Fedora and macOS, SQLite found without pkg-config, and the nan
// package that npm leaves out of a linked folder.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { POSIX_BUILD_ONLY } = require('./helpers/host');

const ROOT = path.join(__dirname, '..', '..');
const BUILD = path.join(ROOT, 'scripts', 'build.js');
const SQLITE_FLAGS = path.join(ROOT, 'scripts', 'sqlite-flags.js');

const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-prerequisites-'));
process.on('exit', () => fs.rmSync(directory, { recursive: true, force: true }));

// A folder of links to every program on PATH but those whose names match
// `without`: PATH set to it runs the same system without them.
function pathWithout(name, without) {
  const folder = path.join(directory, name);
  fs.mkdirSync(folder);
  for (const entry of process.env.PATH.split(path.delimiter)) {
    let programs = [];
    try {
      programs = fs.readdirSync(entry);
    } catch {
      continue;  // a folder on PATH that does not exist
    }
    for (const program of programs) {
      const link = path.join(folder, program);
      if (!without.test(program) && !fs.existsSync(link)) {
        fs.symlinkSync(path.join(entry, program), link);
      }
    }
  }
  return folder;
}

// The environment of a build that nothing of the caller's overrides.
function buildEnvironment(changes) {
  const env = { ...process.env };
  const overrides = ['CXX', 'CXX_target', 'MAKE', 'PYTHON', 'NODE_GYP_FORCE_PYTHON', 'npm_config_python'];
  for (const name of overrides) delete env[name];
  return { ...env, ...changes };
}

function run(script, args, env) {
  const result = spawnSync(process.execPath, [script, ...args], {
    env,
    encoding: 'utf8',
    timeout: 60000,
  });
  assert.equal(result.error, undefined);
  return result;
}

test('with every prerequisite present the check passes silently', { skip: POSIX_BUILD_ONLY }, () => {
  const result = run(BUILD, ['--check'], buildEnvironment({}));
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stderr, '');
});

test('each missing prerequisite is named with what installs it on each system', { skip: POSIX_BUILD_ONLY }, (t) => {
  if (spawnSync('g++', ['--version']).status !== 0) {
    t.skip('g++ is needed to stand for a compiler that finds no SQLite');
    return;
  }
  const poison = path.join(directory, 'no-sqlite');
  fs.mkdirSync(poison);
  fs.writeFileSync(path.join(poison, 'sqlite3.h'), '#error SQLite is not installed here\n');
  const cases = [
    {
      missing: 'the compiler',
      env: { CXX: path.join(directory, 'no-such-compiler') },
      what: /- a C\+\+17 compiler: `\S+no-such-compiler` could not build a test program \(.+\); set CXX/,
      install: ['sudo apt-get install g++ make', 'sudo dnf install gcc-c++ make', 'xcode-select --install'],
    },
    {
      missing: 'SQLite',
      env: { CXX: `g++ -I${poison}` },
      what: /- SQLite's headers and library \(.*SQLite is not installed here.*\)/,
      install: ['sudo apt-get install libsqlite3-dev', 'sudo dnf install sqlite-devel', 'xcode-select --install'],
    },
    {
      missing: 'make',
      env: { MAKE: path.join(directory, 'no-such-make') },
      what: /- make: `\S+no-such-make` could not be run/,
      install: ['sudo apt-get install g++ make', 'sudo dnf install gcc-c++ make'],
    },
    {
      missing: 'Python',
      env: { PATH: pathWithout('no-python', /^python/) },
      what: /- Python 3\.6 or later, which node-gyp runs \(looked for python3, python\)/,
      install: ['sudo apt-get install python3', 'sudo dnf install python3', 'xcode-select --install'],
    },
  ];
  for (const { missing, env, what, install } of cases) {
    const result = run(BUILD, ['--check'], buildEnvironment(env));
    assert.equal(result.status, 1, missing);
    assert.ok(
      result.stderr.startsWith(`hivekit: the addon cannot be built in ${ROOT}; it needs:\n`),
      result.stderr,
    );
    assert.match(result.stderr, what, missing);
    const lines = result.stderr.split('\n');
    for (const [i, system] of ['Debian/Ubuntu:', 'Fedora:', 'macOS:'].entries()) {
      assert.ok(
        lines.some((line) => line.trim().startsWith(system) && line.includes(install[i] ?? '')),
        `${missing}: ${system} ${install[i]}\n${result.stderr}`,
      );
    }
    assert.equal(result.stderr.split('\n- ').length, 2, `${missing} alone is named:\n${result.stderr}`);
  }
});

test('without the nan package beside it, as a linked folder is installed, the check says how to get it', { skip: POSIX_BUILD_ONLY }, () => {
  const copy = path.join(directory, 'linked-folder');
  fs.cpSync(path.join(ROOT, 'scripts'), path.join(copy, 'scripts'), { recursive: true });
  fs.copyFileSync(path.join(ROOT, 'package.json'), path.join(copy, 'package.json'));
  const result = run(path.join(copy, 'scripts', 'build.js'), ['--check'], buildEnvironment({}));
  assert.equal(result.status, 1);
  assert.equal(
    result.stderr,
    `hivekit: the addon cannot be built in ${copy}; it needs:\n` +
      '- the npm package nan, whose headers the addon is built with ' +
      '(npm installs no dependency of a folder it links). Install it with:\n' +
      '    From a folder: npm install --install-links FOLDER\n' +
      '    In a clone:    npm install\n',
  );
});

test('without pkg-config SQLite is the system library, and the check finds it', { skip: POSIX_BUILD_ONLY }, () => {
  const env = buildEnvironment({ PATH: pathWithout('no-pkg-config', /pkg-?conf/) });
  assert.equal(run(SQLITE_FLAGS, ['--cflags'], env).stdout, '\n');
  assert.equal(run(SQLITE_FLAGS, ['--libs'], env).stdout, '-lsqlite3\n');
  const check = run(BUILD, ['--check'], env);
  assert.equal(check.status, 0, check.stderr);
});
