'use strict';
// The build's check of what it needs (`node scripts/build/build.js --check`): each
// missing piece of the system named with the package that brings it on
// Debian/Ubuntu, Fedora and macOS, SQLite found without pkg-config, and the nan
// package that npm leaves out of a linked folder; and the build's word when the
// headers of its Node.js are nowhere and cannot be downloaded; and npm test's
// word in a clone where npm install has not run.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { cxxStandard } = require('../../scripts/build/gyp-files');
const { nodeGypScript } = require('../../scripts/build/prerequisites');
const { onWindows, POSIX_BUILD_ONLY } = require('./helpers/host');
const { closedPort } = require('./helpers/header-mirror');

const ROOT = path.join(__dirname, '..', '..');
// The standard this Node.js's headers are built with, as "17" or "20".
const STANDARD = cxxStandard(process.versions.modules).slice('c++'.length);
const BUILD = path.join(ROOT, 'scripts', 'build', 'build.js');
const SQLITE_FLAGS = path.join(ROOT, 'scripts', 'build', 'sqlite-flags.js');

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

function run(script, args, env, node = process.execPath) {
  const result = spawnSync(node, [script, ...args], {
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
      what: new RegExp(`- a C\\+\\+${STANDARD} compiler: \`\\S+no-such-compiler\` could not build a test program \\(.+\\); set CXX`),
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

// A folder with what the build reads of this package, but no node_modules.
function packageFolder(name) {
  const copy = path.join(directory, name);
  for (const folder of ['scripts', 'lib']) fs.cpSync(path.join(ROOT, folder), path.join(copy, folder), { recursive: true });
  for (const file of ['package.json', 'binding.gyp', 'hivekit.gypi']) {
    fs.copyFileSync(path.join(ROOT, file), path.join(copy, file));
  }
  return copy;
}

test('without the nan package beside it, as a linked folder is installed, the check says how to get it', { skip: POSIX_BUILD_ONLY }, () => {
  const copy = packageFolder('linked-folder');
  const result = run(path.join(copy, 'scripts', 'build', 'build.js'), ['--check'], buildEnvironment({}));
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

test('without headers beside its node or in node-gyp\'s cache, and no network, the build says so and what to do', async (t) => {
  const nodeGyp = nodeGypScript();
  if (nodeGyp === undefined) {
    t.skip('no node-gyp to run: none beside this node, and npm_config_node_gyp names none');
    return;
  }
  // A copy of this node in a folder of its own, where no headers are beside it.
  const prefix = path.join(directory, 'node-without-headers');
  const node = path.join(prefix, 'bin', path.basename(process.execPath));
  fs.mkdirSync(path.dirname(node), { recursive: true });
  fs.copyFileSync(process.execPath, node);
  const copy = packageFolder('no-headers');
  // The check off Windows wants nan beside the package.
  if (!onWindows) fs.symlinkSync(path.join(ROOT, 'node_modules'), path.join(copy, 'node_modules'));
  const cache = path.join(directory, 'empty-node-gyp-cache');
  const mirror = `127.0.0.1:${await closedPort()}`;
  // Nothing of the caller's npm configuration (which npm test passes on) or proxy
  // may name the headers or change how node-gyp fetches them: a nodedir, a
  // mirror, a proxy, a CA file (which under Wine is not to be found).
  const env = buildEnvironment({});
  for (const name of Object.keys(env)) {
    if (/^npm_config_|^https?_proxy$/i.test(name)) delete env[name];
  }
  Object.assign(env, {
    npm_config_node_gyp: path.resolve(nodeGyp),  // the copy's build runs elsewhere
    npm_config_devdir: cache,
    NODEJS_ORG_MIRROR: `http://${mirror}`,
  });

  const result = run(path.join(copy, 'scripts', 'build', 'build.js'), [], env, node);
  assert.equal(result.status, 1, result.stderr);
  const version = process.versions.node;
  assert.ok(
    result.stderr.startsWith(
      `hivekit: the addon cannot be built in ${copy}; it needs:\n` +
        `- the header folder of Node.js ${version}, which is neither beside this node ` +
        `(${path.join(prefix, 'include', 'node')}) nor in node-gyp's cache, and node-gyp could not ` +
        'download it (',
    ),
    result.stderr,
  );
  // node-gyp's reason, which names where it tried: "connect ECONNREFUSED
  // 127.0.0.1:…" (under Wine, "connect UNKNOWN …").
  const reason = /could not download it \((.*)\)\. Install it with:$/m.exec(result.stderr)?.[1] ?? '';
  assert.ok(reason.startsWith('Error: connect ') && reason.includes(mirror), result.stderr);
  const ways = {
    Online: 'build again where the network is reached',
    'Debian/Ubuntu': 'sudo apt-get install libnode-dev ',
    Fedora: 'sudo dnf install nodejs-devel ',
    Offline: `download ${process.release.headersUrl} elsewhere`,
  };
  const lines = result.stderr.split('\n');
  for (const [label, way] of Object.entries(ways)) {
    assert.ok(lines.some((line) => line.startsWith(`    ${`${label}:`.padEnd(15)}${way}`)), `${label}:\n${result.stderr}`);
  }
  assert.ok(lines.at(-2).endsWith(`npm_config_nodedir set to the folder it makes (node-v${version})`), result.stderr);
  assert.equal(result.stderr.split('\n- ').length, 2, `the headers alone are named:\n${result.stderr}`);
  assert.equal(fs.existsSync(path.join(copy, 'build')), false, 'node-gyp built nothing');
});

// The package as installed ships no test scripts.
const TEST_SCRIPT = path.join(ROOT, 'scripts', 'test', 'everyday.sh');
const CLONE_ONLY = !fs.existsSync(TEST_SCRIPT) && 'runs the test script of a clone, which the package does not ship';

test('npm test in a clone where npm install has not run says to run it, and runs nothing', { skip: POSIX_BUILD_ONLY || CLONE_ONLY }, () => {
  // The test scripts as a fresh clone has them, and no node_modules.
  const clone = path.join(directory, 'fresh-clone');
  fs.cpSync(path.join(ROOT, 'scripts'), path.join(clone, 'scripts'), { recursive: true });
  const result = spawnSync('bash', [path.join(clone, 'scripts', 'test', 'everyday.sh')], { cwd: clone, encoding: 'utf8' });
  assert.equal(result.status, 1);
  assert.equal(result.stderr, 'npm test: node_modules/.bin/tsc is missing: run npm install first\n');
  assert.equal(result.stdout, '');
  assert.deepEqual(fs.readdirSync(clone), ['scripts'], 'nothing was built or fetched');
});
