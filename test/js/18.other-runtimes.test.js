'use strict';
// A build for another runtime (Electron's instructions) is told what to build
// for by npm's settings, for which scripts/build/build.js has node-gyp fetch that
// target's headers: here the headers of another Node.js line, served by a
// mirror on the loopback as node-gyp fetches them, make an addon for that
// line's ABI.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFile, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');
const { POSIX_BUILD_ONLY } = require('./helpers/host');
const { headersRelease, httpMirror } = require('./helpers/header-mirror');

const ROOT = path.join(__dirname, '..', '..');
const LINES_SCRIPT = path.join(ROOT, 'scripts', 'node-lines', 'lines.js');
const skip = POSIX_BUILD_ONLY ||
  (!fs.existsSync(LINES_SCRIPT) && 'needs the pinned Node.js lines of a clone (scripts/node-lines/)');

const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-runtimes-'));
process.on('exit', () => fs.rmSync(directory, { recursive: true, force: true }));

// A copy of what a source build reads, with this clone's node_modules (nan).
function treeCopy() {
  const copy = path.join(directory, 'tree');
  for (const folder of ['scripts', 'src', 'lib']) fs.cpSync(path.join(ROOT, folder), path.join(copy, folder), { recursive: true });
  for (const file of ['package.json', 'binding.gyp', 'hivekit.gypi']) fs.copyFileSync(path.join(ROOT, file), path.join(copy, file));
  fs.symlinkSync(path.join(ROOT, 'node_modules'), path.join(copy, 'node_modules'));
  return copy;
}

test('npm_config_runtime, _target and _disturl build for that target, with headers from that mirror', { skip, timeout: 600000 }, async () => {
  const LINES = require(LINES_SCRIPT);
  const { nodeForLinux } = require(path.join(ROOT, 'scripts', 'node-lines', 'packages.js'));
  const { nodeGypScript } = require(path.join(ROOT, 'scripts', 'build', 'prerequisites.js'));
  const { abiOfFile } = require(path.join(ROOT, 'lib', 'abi.js'));
  // Node.js 22 for the target, as an Electron of that line would be, unless
  // that is the node running: then Node.js 20.
  const line = process.versions.node.startsWith('22.') ? 20 : 22;
  const { version } = LINES.find((pinned) => pinned.line === line);
  const include = path.join(path.dirname(path.dirname(nodeForLinux(version))), 'include');
  const headerVersion = fs.readFileSync(path.join(include, 'node', 'node_version.h'), 'utf8');
  const targetAbi = Number(/#define NODE_MODULE_VERSION (\d+)/.exec(headerVersion)[1]);

  const server = await httpMirror(headersRelease(version, include));
  const copy = treeCopy();
  // Nothing of the caller's npm settings, proxy or addon, nor the sanitizer
  // runtime the sanitizer stage preloads into the suites (the compiler and
  // make are not what it checks).
  const env = { ...process.env };
  for (const name of Object.keys(env)) {
    if (/^npm_config_|^https?_proxy$|^HIVEKIT_ADDON$|^LD_PRELOAD$|^(ASAN|UBSAN)_OPTIONS$/i.test(name)) delete env[name];
  }
  Object.assign(env, {
    npm_config_runtime: 'electron',
    npm_config_target: version,
    npm_config_disturl: server.url,
    npm_config_devdir: path.join(directory, 'node-gyp-dev-dir'),
  });
  if (nodeGypScript()) env.npm_config_node_gyp = nodeGypScript();
  let built;
  try {
    built = await promisify(execFile)(process.execPath, [path.join(copy, 'scripts', 'build', 'build.js')],
      { env, cwd: copy, maxBuffer: 64 << 20 }).then((out) => ({ status: 0, ...out }), (error) => error);
  } finally {
    server.close();
  }
  assert.equal(built.code ?? 0, 0, `${built.stdout}\n${built.stderr}`);
  assert.ok(server.asked.includes(`/v${version}/node-v${version}-headers.tar.gz`), server.asked.join(', '));

  const addon = path.join(copy, 'build', 'Release', 'registry.node');
  assert.equal(abiOfFile(addon), targetAbi);
  const nm = spawnSync('nm', ['-D', '--defined-only', addon], { encoding: 'utf8' });
  if (nm.status === 0) assert.match(nm.stdout, new RegExp(`\\bnode_register_module_v${targetAbi}\\n`));
  // This node, of another ABI, is told what the file was built for.
  const load = spawnSync(process.execPath, ['-e', 'try { require(process.argv[1]); } catch (e) { console.log(e.message); }', copy],
    { encoding: 'utf8', env: { ...env, HIVEKIT_STORE: path.join(directory, 'store.db') } });
  assert.match(load.stdout, new RegExp(`built for Node\\.js ABI ${targetAbi} \\(Node\\.js ${line}\\), ` +
    `this is ABI ${process.versions.modules} `));
});
