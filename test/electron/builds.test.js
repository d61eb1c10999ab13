'use strict';
// Builds for an Electron as its users make them, in the package installed from
// its tarball into an empty project, each with a home of its own (no npm
// settings, an empty node-gyp cache) unless the case puts settings there:
// against header servers on the loopback laid out as Electron's, serving a
// pinned Node.js line's headers under the version asked for (helpers/target.js),
// so that the file made must register that line's module version. Each build
// says its time and the registration of the file it made.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { abiOfFile } = require('../../lib/abi');
const { headersBesideNode, nodeGypScript } = require('../../scripts/build/prerequisites');
const { declaredBy } = require('../../scripts/build/node-headers');
const { headersRelease, httpMirror, http10Mirror, closedPort } = require('../js/helpers/header-mirror');
const { targetLine, pinnedNode } = require('./helpers/target');
const { installedPackage, userEnvironment, run } = require('./helpers/installed');
const { electronRebuild } = require('./helpers/electron-rebuild');

const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-electron-builds-'));
process.on('exit', () => fs.rmSync(directory, { recursive: true, force: true }));
let homes = 0;
const freshHome = () => path.join(directory, `home-${++homes}`);

const target = targetLine();
const release = headersRelease(target.version, target.include);
const tarballPath = `/v${target.version}/node-v${target.version}-headers.tar.gz`;
const { pkg } = installedPackage(directory);
const addon = path.join(pkg, 'build', 'Release', 'registry.node');
const node = process.execPath;
const buildScript = path.join(pkg, 'scripts', 'build', 'build.js');
// Outside npm, the build takes the node-gyp npm names for its scripts.
const nodeGyp = nodeGypScript() && { npm_config_node_gyp: nodeGypScript() };

const electronFlags = (url) => ['--runtime=electron', `--target=${target.version}`, `--dist-url=${url}`];
const printed = (outcome) => `${outcome.stdout}\n${outcome.stderr}`;
const NPM_WARNING = /npm warn Unknown (env|cli|user|project|builtin) config/;

// A build that must have made the file for the target: it is there, registers
// the target's module version, and the build said so.
function assertBuiltForTarget(t, outcome, name) {
  assert.equal(outcome.status, 0, printed(outcome));
  assert.equal(abiOfFile(addon), target.abi, `${name}: the file registers the target's module version`);
  t.diagnostic(`build: ${name}: ${outcome.seconds.toFixed(1)} s; build/Release/registry.node registers ABI ${abiOfFile(addon)}`);
}

test('where the target\'s headers cannot be had, the build says which it lacks, what each download said, and how to build offline', async () => {
  const nothing = await httpMirror({});
  const nothing10 = await http10Mirror({});
  const refused = `http://127.0.0.1:${await closedPort()}`;
  // This node's own headers, as Debian's are beside its node, or else a pinned line's.
  const ownHeaders = headersBesideNode();
  try {
    const cases = [
      { name: 'npm\'s settings, a server that has nothing', args: [], url: nothing.url,
        env: { npm_config_runtime: 'electron', npm_config_target: target.version, npm_config_disturl: nothing.url },
        askedBy: 'npm_config_runtime, npm_config_target and npm_config_disturl',
        nodeGyp: /^Error: 404 response downloading http:\S+node-v[\d.]+-headers\.tar\.gz$/, fetch: /^404 Not Found from http:\S+\/SHASUMS256\.txt$/ },
      { name: 'the command line, a server that answers HTTP/1.0 and has nothing', args: electronFlags(nothing10.url), url: nothing10.url,
        askedBy: '--runtime, --target and --dist-url', nodeGyp: /404|AssertionError/, fetch: /^404 Not Found from /, env: {} },
      { name: 'a server out of reach, and a nodedir of this node\'s own headers', args: electronFlags(refused), url: refused,
        env: ownHeaders ? { npm_config_nodedir: ownHeaders } : {},
        askedBy: '--runtime, --target and --dist-url', nodeGyp: /ECONNREFUSED/, fetch: /^connect ECONNREFUSED 127\.0\.0\.1:\d+$/,
        notUsed: ownHeaders && `; npm_config_nodedir (${ownHeaders}) does not serve instead: it holds the headers of ` +
          `the node that runs this, ${process.execPath} (Node.js ${process.versions.node}, NODE_MODULE_VERSION ${process.versions.modules})` },
    ];
    for (const { name, args, url, env, askedBy, nodeGyp: nodeGypSaid, fetch, notUsed } of cases) {
      fs.rmSync(path.join(pkg, 'build'), { recursive: true, force: true });
      const home = freshHome();
      const outcome = await run(node, [buildScript, ...args], { cwd: pkg, env: userEnvironment(home, { ...nodeGyp, ...env }) });
      assert.equal(outcome.status, 1, `${name}:\n${printed(outcome)}`);
      const tarball = `${url}${tarballPath}`;
      const lines = outcome.stderr.split('\n');
      assert.equal(lines[0], `hivekit: the addon cannot be built in ${pkg}; it needs:`, name);
      const what = new RegExp(`^- the headers of electron ${target.version}, which ${askedBy} ask for: they are not in node-gyp's ` +
        `cache \\(${path.join(home, '.electron-gyp', target.version).replace(/[.\\]/g, '\\$&')}\\), and could not be ` +
        `downloaded from ${tarball.replace(/[.\\]/g, '\\$&')} \\(node-gyp: (.+); this build's own download: (.+?)\\)(.*)\\. Install it with:$`);
      const [, saidByNodeGyp, saidByFetch, rest] = what.exec(lines[1]) ?? [];
      assert.ok(saidByNodeGyp, `${name}:\n${outcome.stderr}`);
      assert.match(saidByNodeGyp, nodeGypSaid, name);
      assert.match(saidByFetch, fetch, name);
      assert.equal(rest, notUsed ?? '', name);
      assert.equal(lines[3], `    Offline:       download ${tarball} elsewhere, unpack it on this machine and build again for ` +
        'the same target with --nodedir (or npm_config_nodedir) set to the folder it makes', name);
      assert.doesNotMatch(outcome.stderr, new RegExp(`Node\\.js ${process.versions.node.replace(/\./g, '\\.')}'s|nodejs\\.org`), name);
      assert.equal(fs.existsSync(path.join(pkg, 'build')), false, `${name}: nothing was built`);
    }
  } finally {
    nothing.close();
    nothing10.close();
  }
});

test('npm run build -- --runtime --target --dist-url in the package builds for that target, ' +
  'from a server that answers HTTP/1.0, with no npm warning', async (t) => {
  const server = await http10Mirror(release);
  t.after(server.close);
  fs.rmSync(path.join(pkg, 'build'), { recursive: true, force: true });
  const outcome = await run('npm', ['run', 'build', '--', ...electronFlags(server.url)], { cwd: pkg, env: userEnvironment(freshHome()) });
  assertBuiltForTarget(t, outcome, 'npm run build -- --runtime=electron (HTTP/1.0 server)');
  assert.doesNotMatch(printed(outcome), NPM_WARNING);
  assert.ok(server.asked.includes(tarballPath), server.asked.join(', '));
  assert.match(outcome.stdout, new RegExp(`^hivekit: built build/Release/registry\\.node for electron ${target.version}: it ` +
    `registers node_register_module_v${target.abi}, the NODE_MODULE_VERSION of that target's headers \\(`, 'm'));
  // Where node-gyp's HTTP client stopped on the HTTP/1.0 server, the build said so and fetched them itself.
  if (/node-gyp could not download/.test(outcome.stdout)) t.diagnostic('node-gyp\'s download stopped; the build fetched the headers itself');
});

test('npm rebuild for npm_config_runtime, _target and _disturl builds for that target, ' +
  'not for the nodedir of another runtime in npm\'s settings', async (t) => {
  const server = await httpMirror(release);
  t.after(server.close);
  // Node.js headers of another module version than the target's: this node's own
  // where they are beside it (as Debian's, the nodedir=/usr), else a pinned line's.
  const other = headersBesideNode() ?? path.dirname(targetLine(target.line === 20 ? 24 : 20).include);
  const otherHeaders = declaredBy(other);
  assert.notEqual(otherHeaders.abi, target.abi);
  const home = freshHome();
  fs.mkdirSync(home, { recursive: true });
  fs.writeFileSync(path.join(home, '.npmrc'), `nodedir=${other}\n`);
  fs.rmSync(path.join(pkg, 'build'), { recursive: true, force: true });
  const env = userEnvironment(home, { npm_config_runtime: 'electron', npm_config_target: target.version, npm_config_disturl: server.url });
  const outcome = await run('npm', ['rebuild', 'hivekit', '--foreground-scripts'], { cwd: path.dirname(path.dirname(pkg)), env });
  assertBuiltForTarget(t, outcome, 'npm rebuild with npm_config_runtime=electron and nodedir in ~/.npmrc');
  assert.ok(outcome.stdout.includes(`hivekit: npm_config_nodedir (${other}) is not used for electron ${target.version}: it holds ` +
    `the headers of Node.js ${otherHeaders.version} (NODE_MODULE_VERSION ${otherHeaders.abi}), and this build takes that ` +
    `target's own (NODE_MODULE_VERSION ${target.abi}) from node-gyp's cache (${path.join(home, '.electron-gyp', target.version)})`),
  outcome.stdout);
  assert.ok(server.asked.includes(tarballPath), server.asked.join(', '));
});

test('offline, the target\'s headers unpacked and named with --nodedir serve, as the build\'s advice says', async (t) => {
  const unpacked = path.join(directory, 'unpacked');
  fs.mkdirSync(unpacked);
  fs.writeFileSync(path.join(unpacked, 'headers.tar.gz'), release[tarballPath]);
  assert.equal(spawnSync('tar', ['xzf', 'headers.tar.gz'], { cwd: unpacked }).status, 0);
  const nodedir = path.join(unpacked, `node-v${target.version}`);
  fs.rmSync(path.join(pkg, 'build'), { recursive: true, force: true });
  const refused = `http://127.0.0.1:${await closedPort()}`;
  const outcome = await run(node, [buildScript, ...electronFlags(refused), `--nodedir=${nodedir}`],
    { cwd: pkg, env: userEnvironment(freshHome(), nodeGyp) });
  assertBuiltForTarget(t, outcome, 'offline, with --nodedir of the unpacked headers');
  assert.ok(outcome.stdout.includes(`hivekit: building for electron ${target.version} against --nodedir (${nodedir}), the ` +
    `headers of Node.js ${target.version} (NODE_MODULE_VERSION ${target.abi}), as that target's: its own could not be ` +
    'downloaded to compare'), outcome.stdout);
});

const node22 = pinnedNode(22);
const rebuild = node22.missing ? undefined : electronRebuild();
const rebuildMissing = node22.missing ?? rebuild.missing;

test('@electron/rebuild under Node.js 22 builds for the Electron it is told of', { skip: rebuildMissing }, async (t) => {
  const server = await httpMirror(release);
  t.after(server.close);
  fs.rmSync(path.join(pkg, 'build'), { recursive: true, force: true });
  const app = path.dirname(path.dirname(pkg));
  // node-gyp compiles one file at a time unless JOBS says otherwise.
  const env = userEnvironment(freshHome(), { JOBS: String(os.availableParallelism()) });
  const outcome = await run(node22.node, [rebuild.cli, '--version', target.version, '--dist-url', server.url, '--only', 'hivekit', '--force'],
    { cwd: app, env });
  assertBuiltForTarget(t, outcome, `@electron/rebuild ${rebuild.version} under Node.js ${node22.version}`);
  assert.match(printed(outcome), /Rebuild Complete/);
  assert.ok(server.asked.includes(tarballPath), server.asked.join(', '));
});
