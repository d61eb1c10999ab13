'use strict';
// What a build for another runtime decides before and after it compiles,
// without compiling: the target it reads from the command line and npm's
// settings, node-gyp's error quoted whole, the build's own download of a
// target's headers into node-gyp's cache (from a server that answers
// HTTP/1.0, where node-gyp's client may stop), the check of a built file's
// registration that binding.gyp runs after every node-gyp build, and the
// build's own check of it against the target's.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { buildTarget } = require('../../scripts/build/build-target');
const { nodeGypError, nodeGypScript } = require('../../scripts/build/prerequisites');
const { fetchRelease } = require('../../scripts/build/fetch-release');
const { cachedRelease, declaredBy } = require('../../scripts/build/node-headers');
const { headersRelease, http10Mirror, closedPort } = require('../js/helpers/header-mirror');
const { targetLine } = require('./helpers/target');

const ROOT = path.join(__dirname, '..', '..');
const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-target-headers-'));
process.on('exit', () => fs.rmSync(directory, { recursive: true, force: true }));
let folders = 0;
const newFolder = (name) => fs.mkdirSync(path.join(directory, `${++folders}-${name}`), { recursive: true });

// A folder of headers (include/node/node_version.h) declaring a version and
// module version, in `root` or a new folder.
function headers(version, abi, root = newFolder('headers')) {
  fs.mkdirSync(path.join(root, 'include', 'node'), { recursive: true });
  const [major, minor, patch] = version.split('.');
  fs.writeFileSync(path.join(root, 'include', 'node', 'node_version.h'), `#define NODE_MAJOR_VERSION ${major}\n` +
    `#define NODE_MINOR_VERSION ${minor}\n#define NODE_PATCH_VERSION ${patch}\n#define NODE_MODULE_VERSION ${abi}\n`);
  return root;
}

// An addon file's bytes that hold the registrations given.
const registering = (...abis) => Buffer.concat(abis.map((abi) => Buffer.from(`\0node_register_module_v${abi}\0`, 'latin1')));

test('the target comes from the command line before npm\'s settings, and a setting that is not one is refused', () => {
  const env = { npm_config_runtime: 'electron', npm_config_target: '33.2.0', npm_config_disturl: 'https://example.org/h' };
  const cases = [
    { argv: [], env, runtime: 'electron', version: '33.2.0', distUrl: 'https://example.org/h', other: true,
      askedBy: 'npm_config_runtime, npm_config_target and npm_config_disturl' },
    { argv: ['--target', 'v34.0.1', '--dist-url=http://127.0.0.1:9'], env, runtime: 'electron', version: '34.0.1',
      distUrl: 'http://127.0.0.1:9', other: true, askedBy: 'npm_config_runtime, --target and --dist-url' },
    { argv: ['--runtime=electron', '--target=33.2.0'], env: {}, distUrl: 'https://electronjs.org/headers',
      devdir: path.join(os.homedir(), '.electron-gyp'), label: 'electron 33.2.0', askedBy: '--runtime and --target' },
    { argv: [`--target=${process.versions.node}`], env: {}, version: process.versions.node, other: false, devdir: undefined },
    { argv: ['--runtime=node', '--target=22.24.0'], env: {}, runtime: 'node', version: '22.24.0', other: true },
    { argv: ['--target=../../etc'], env: {}, error: /^--target=\.\.\/\.\.\/etc is not a version, as 33\.2\.0 is$/ },
    { argv: ['--dist-url=file:///headers'], env: {}, error: /^--dist-url=file:\/\/\/headers is not an http or https URL$/ },
    { argv: [], env: { npm_config_runtime: 'electron' }, error: /^npm_config_runtime=electron names a runtime but not its version/ },
  ];
  for (const { argv, env: settings, error, ...expected } of cases) {
    const name = `${argv.join(' ')} ${JSON.stringify(settings)}`;
    if (error) {
      assert.throws(() => buildTarget(argv, settings), { message: error }, name);
      continue;
    }
    const target = buildTarget(argv, settings);
    for (const [key, value] of Object.entries(expected)) assert.equal(target[key], value, `${name}: ${key}`);
  }
});

test('node-gyp\'s error is quoted whole, an assertion of several lines too', () => {
  const cases = [
    {
      printed: [
        'gyp http 200 http://127.0.0.1:8000/v22.24.0/node-v22.24.0-headers.tar.gz',
        'gyp ERR! UNCAUGHT EXCEPTION ',
        'gyp ERR! stack AssertionError [ERR_ASSERTION]: The expression evaluated to a falsy value:',
        'gyp ERR! stack ',
        'gyp ERR! stack assert(!this.paused)',
        'gyp ERR! stack ',
        'gyp ERR! stack at Parser.finish (/usr/lib/node_modules/npm/node_modules/undici/lib/dispatcher/client-h1.js:306:5)',
        'gyp ERR! System Linux 6.1.0',
        'gyp ERR! node -v v20.20.2',
      ],
      quoted: 'AssertionError [ERR_ASSERTION]: The expression evaluated to a falsy value: assert(!this.paused)',
    },
    {
      printed: [
        'gyp ERR! install error ',
        'gyp ERR! stack Error: This is most likely not a problem with node-gyp or the package itself and',
        'gyp ERR! stack is related to network connectivity.',
        'gyp ERR! stack     at go (/usr/lib/node_modules/npm/node_modules/node-gyp/lib/install.js:246:21)',
      ],
      quoted: 'Error: This is most likely not a problem with node-gyp or the package itself and is related to network connectivity.',
    },
    { printed: ['gyp info it worked if it ends with ok', 'gyp ERR! not ok '], quoted: 'gyp ERR! not ok' },
  ];
  for (const { printed, quoted } of cases) assert.equal(nodeGypError(printed.join('\n')), quoted);
});

test('the build\'s own download puts a target\'s headers where node-gyp takes them, and keeps nothing unchecked', async (t) => {
  const { version, include, abi } = targetLine();
  const release = headersRelease(version, include, { 'win-x64/node.lib': Buffer.from('an import library') });
  const sums = `/v${version}/SHASUMS256.txt`;
  const tampered = { ...release, [`/v${version}/node-v${version}-headers.tar.gz`]: Buffer.from('other bytes') };
  const unlisted = { ...release, [sums]: Buffer.from(String(release[sums]).split('\n').filter((line) => !line.includes('node.lib')).join('\n')) };
  const installVersion = 11;

  // A server that answers HTTP/1.0, into a cache where node-gyp, stopped, left
  // the version's folder empty: the headers, installVersion and node.lib land
  // there, and node-gyp then takes them for its own without a download.
  const whole = await http10Mirror(release);
  t.after(whole.close);
  const devDir = newFolder('cache');
  fs.mkdirSync(path.join(devDir, version));
  const folder = await fetchRelease({ distUrl: whole.url, version, devDir, libraryArch: 'x64', installVersion });
  assert.equal(folder, path.join(devDir, version));
  assert.equal(declaredBy(folder).abi, abi);
  assert.deepEqual(cachedRelease(devDir, version, 'x64'), { folder, library: path.join(folder, 'x64', 'node.lib'), whole: true, hasLibrary: true });
  assert.equal(fs.readFileSync(path.join(folder, 'x64', 'node.lib'), 'utf8'), 'an import library');
  const nodeGyp = nodeGypScript();
  if (nodeGyp) {
    const env = { ...process.env, npm_config_devdir: devDir };
    for (const name of Object.keys(env)) if (/^npm_config_(?!devdir)|^https?_proxy$/i.test(name)) delete env[name];
    const ensured = spawnSync(process.execPath, [nodeGyp, 'install', '--ensure', `--target=${version}`,
      `--dist-url=http://127.0.0.1:${await closedPort()}`], { env, encoding: 'utf8' });
    assert.equal(ensured.status, 0, ensured.stderr);
  }

  const cases = [
    { name: 'a tarball whose checksum is not the listed one', files: tampered, libraryArch: undefined,
      error: /node-v[\d.]+-headers\.tar\.gz does not match its checksum in SHASUMS256\.txt$/, kept: false },
    { name: 'a node.lib that SHASUMS256.txt does not list', files: unlisted, libraryArch: 'x64',
      error: /SHASUMS256\.txt lists no checksum for win-x64\/node\.lib$/, kept: true },
    { name: 'a server that has none of it', files: {}, libraryArch: undefined, error: /^404 Not Found from http:.*SHASUMS256\.txt$/, status: 404, kept: false },
  ];
  for (const { name, files, libraryArch, error, status, kept } of cases) {
    const server = await http10Mirror(files);
    const cache = newFolder('cache');
    try {
      await assert.rejects(fetchRelease({ distUrl: server.url, version, devDir: cache, libraryArch, installVersion }),
        (thrown) => error.test(thrown.message) && (status === undefined || thrown.status === status), name);
    } finally {
      server.close();
    }
    const left = cachedRelease(cache, version, libraryArch);
    assert.equal(left.whole, kept, `${name}: the headers are kept only when they are checked`);
    assert.equal(left.hasLibrary, false, name);
    assert.deepEqual(fs.readdirSync(cache).filter((entry) => entry.startsWith('.')), [], `${name}: no work folder is left`);
  }
});

// The check binding.gyp runs after a node-gyp build, run as gyp runs it, on a
// file that holds a registration and a folder of headers declaring a version.
test('a built file whose registration is not its headers\' module version, or that is not for the target, fails its build', () => {
  const ownVersion = process.versions.node;
  const ownAbi = Number(process.versions.modules);
  const cases = [
    { name: 'the headers\' own', registers: [127], headers: headers('22.24.0', 127), fault: undefined },
    { name: 'another registration', registers: [115], headers: headers('22.24.0', 127),
      fault: new RegExp('registers node_register_module_v115 \\(Node\\.js 20\'s\\), but the headers it was compiled against, ' +
        '\\S+, declare NODE_MODULE_VERSION 127: the compiler found another node\\.h first') },
    { name: 'none', registers: [], headers: headers('22.24.0', 127), fault: /registers no single module version/ },
    { name: 'two', registers: [127, 115], headers: headers('22.24.0', 127), fault: /registers no single module version/ },
    { name: 'this node\'s own headers for Electron', registers: [ownAbi], headers: headers(ownVersion, ownAbi), target: ['electron', '33.2.0'],
      fault: new RegExp('node-gyp was asked to build \\S+ for electron 33\\.2\\.0, but compiled it against \\S+, the headers of ' +
        `the node that runs this, \\S+ \\(Node\\.js ${ownVersion.replace(/\./g, '\\.')}, NODE_MODULE_VERSION ${ownAbi}\\), ` +
        "not that target's: node-gyp takes a nodedir .* over --target") },
    { name: 'another Node.js\'s for a Node.js target', registers: [115], headers: headers('20.1.0', 115), target: ['node', '22.24.0'],
      fault: /node-gyp was asked to build \S+ for Node\.js 22\.24\.0, but compiled it against \S+, the headers of Node\.js 20\.1\.0 \(NODE_MODULE_VERSION 115\)/ },
    { name: 'other headers for Electron, which may be its own', registers: [127], headers: headers('22.24.0', 127),
      target: ['electron', '22.24.0'], fault: ownAbi === 127 ? /the node that runs this/ : undefined },
  ];
  for (const { name, registers, headers: root, target = [], fault } of cases) {
    const folder = newFolder('build');
    const file = path.join(folder, 'registry.node');
    fs.writeFileSync(file, registering(...registers));
    const stamp = path.join(folder, 'geni', 'registration-checked');
    const check = spawnSync(process.execPath, [path.join(ROOT, 'scripts', 'build', 'registration.js'), file, root, stamp, ...target],
      { encoding: 'utf8' });
    if (fault === undefined) {
      assert.equal(check.status, 0, `${name}: ${check.stderr}`);
      assert.equal(check.stdout, `hivekit: registry.node registers node_register_module_v${registers[0]}, the NODE_MODULE_VERSION ` +
        `of the headers it was compiled against (${path.join(root, 'include', 'node')})\n`, name);
      assert.ok(fs.existsSync(stamp) && fs.existsSync(file), name);
    } else {
      assert.equal(check.status, 1, name);
      assert.ok(check.stderr.startsWith('hivekit: '), check.stderr);
      assert.match(check.stderr, fault, name);
      assert.ok(!fs.existsSync(stamp) && !fs.existsSync(file), `${name}: the file is removed, and make is not told it is done`);
    }
  }
});

// The build in a copy of the package, with a node-gyp that compiles nothing:
// its rebuild leaves a file registering another module version than the
// target's headers in the cache declare, and node-gyp's record of headers of
// that other version, as node-gyp would after taking other headers than the
// build arranged.
test('a build for another runtime whose file does not register the target\'s module version fails, and removes the file', () => {
  const copy = newFolder('package');
  for (const folder of ['scripts', 'lib']) fs.cpSync(path.join(ROOT, folder), path.join(copy, folder), { recursive: true });
  for (const file of ['package.json', 'binding.gyp', 'hivekit.gypi']) fs.copyFileSync(path.join(ROOT, file), path.join(copy, file));
  fs.symlinkSync(path.join(ROOT, 'node_modules'), path.join(copy, 'node_modules'));
  const home = newFolder('home');
  const cached = headers('22.24.0', 127, path.join(home, '.electron-gyp', '22.24.0'));
  fs.writeFileSync(path.join(cached, 'installVersion'), '11\n');
  const other = headers('20.1.0', 115);
  const nodeGyp = path.join(copy, 'fake-node-gyp.js');
  fs.writeFileSync(nodeGyp, `
    const fs = require('node:fs');
    if (process.argv[2] !== 'rebuild') process.exit(0);
    fs.mkdirSync('build/Release', { recursive: true });
    fs.writeFileSync('build/Release/registry.node', Buffer.from(${JSON.stringify([...registering(115)])}));
    fs.writeFileSync('build/config.gypi', '# made by node-gyp\\n' + JSON.stringify({ variables: { nodedir: ${JSON.stringify(other)} } }));
  `);
  const env = { ...process.env, HOME: home, npm_config_node_gyp: nodeGyp };
  for (const name of Object.keys(env)) if (/^npm_config_(?!node_gyp)|^XDG_CACHE_HOME$/.test(name)) delete env[name];
  const build = spawnSync(process.execPath, [path.join(copy, 'scripts', 'build', 'build.js'), '--runtime=electron', '--target=22.24.0',
    '--dist-url=http://127.0.0.1:9'], { cwd: copy, env, encoding: 'utf8' });
  assert.equal(build.status, 1, build.stdout + build.stderr);
  const file = path.join(copy, 'build', 'Release', 'registry.node');
  assert.equal(build.stderr, `hivekit: the build failed: ${file} registers node_register_module_v115 (Node.js 20's), but this ` +
    `build is for electron 22.24.0, whose headers (${path.join(cached, 'include', 'node')}) declare NODE_MODULE_VERSION 127: ` +
    `node-gyp compiled it against ${path.join(other, 'include', 'node')} (NODE_MODULE_VERSION 115), from node-gyp's cache\n`);
  assert.doesNotMatch(build.stdout, /built build/);
  assert.equal(fs.existsSync(file), false, 'the file is removed');
});
