#!/usr/bin/env node
// Builds the addon with node-gyp. For the Node.js that runs this script: against
// its headers when they are installed beside it (as Debian's nodejs package has
// them), so that no header download is needed; otherwise against those of
// npm_config_nodedir, or of node-gyp's cache, downloaded first when not there.
// For another runtime or version (scripts/build/build-target.js: an Electron's, say):
// against that target's headers in node-gyp's cache, downloaded first by
// node-gyp or, where node-gyp cannot, by this build; a nodedir of npm's settings
// is used only when those cannot be had and it is not evidently another's.
// Then checks that the file made registers that target's module version
// (binding.gyp checks it against the headers node-gyp used, in every build).
// Compiles as many files at once as buildJobs says.
// First checks what the build needs from the system; `--check` does only that.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  missingPrerequisites,
  prerequisiteReport,
  nodeGypScript,
  headersBesideNode,
  nodeGypError,
  missingHeaders,
  missingTargetHeaders,
} = require('./prerequisites');
const { buildJobs } = require('./jobs');
const { buildTarget, headerServer, nodeGypEnvironment } = require('./build-target');
const { declaredBy, nodeGypDevDir, cachedRelease } = require('./node-headers');
const { fetchRelease, releaseUrls } = require('./fetch-release');
const { evidentlyNotFor, targetFault } = require('./registration');
const { readGyp } = require('./gyp-files');

const ROOT = path.resolve(__dirname, '..', '..');

function fail(message) {
  console.error(message);
  process.exit(1);
}

let target;
try {
  target = buildTarget();
} catch (error) {
  fail(`hivekit: ${error.message}`);
}

// On Windows node-gyp finds MSVC and says what is missing itself, and the
// addon needs no SQLite there.
if (process.platform !== 'win32') {
  const report = prerequisiteReport(missingPrerequisites());
  if (report !== undefined) fail(report);
}
if (process.argv.includes('--check')) process.exit(0);

// Runs node-gyp from the package's root; `stdio: 'pipe'` takes what it prints.
function nodeGyp(args, stdio, env) {
  const script = nodeGypScript();
  const result = spawnSync(script ? process.execPath : 'node-gyp', script ? [script, ...args] : args, {
    cwd: ROOT,
    env,
    stdio,
    encoding: 'utf8',
    shell: !script && process.platform === 'win32',
  });
  if (result.error) fail(`hivekit: could not run node-gyp: ${result.error.message}`);
  return result;
}

// The installVersion node-gyp writes beside the headers it has whole, and
// below which it takes them for unfinished.
function nodeGypInstallVersion() {
  const script = nodeGypScript();
  try {
    return JSON.parse(fs.readFileSync(path.join(path.dirname(script), '..', 'package.json'), 'utf8')).installVersion ?? 11;
  } catch {
    return 11;
  }
}

const windowsArch = () => process.env.npm_config_arch || process.arch;

// The target's headers into node-gyp's cache `devDir`: by node-gyp, else by
// this build's own download. Resolves to undefined once they are there, or to
// what each of the two said went wrong.
async function downloadTargetHeaders(devDir) {
  const install = nodeGyp(['install', '--ensure'], 'pipe', nodeGypEnvironment(target, undefined));
  if (install.status === 0 && cachedRelease(devDir, target.version).whole) return undefined;
  const reasons = { nodeGyp: nodeGypError(`${install.stderr}\n${install.stdout}`) };
  console.log(`hivekit: node-gyp could not download the headers of ${target.label} (${reasons.nodeGyp}); ` +
    'downloading them with Node.js\'s own HTTP client');
  try {
    await fetchRelease({
      distUrl: headerServer(target),
      version: target.version,
      devDir,
      libraryArch: process.platform === 'win32' ? windowsArch() : undefined,
      installVersion: nodeGypInstallVersion(),
    });
    return undefined;
  } catch (error) {
    return { ...reasons, fetch: error.message };
  }
}

const describeHeaders = (headers) => `the headers of Node.js ${headers.version} (NODE_MODULE_VERSION ${headers.abi})`;

// For another runtime or version: { nodedir (undefined for node-gyp's cache),
// headers: the target's, as declaredBy gives them }, or the build fails saying
// what it lacks.
async function headersForTarget() {
  const devDir = nodeGypDevDir(process.env, target.devdir);
  const { folder, whole } = cachedRelease(devDir, target.version);
  const reasons = whole ? undefined : await downloadTargetHeaders(devDir);
  const given = target.nodedir && declaredBy(target.nodedir);
  const nodedir = target.nodedir && `${target.nodedirFrom} (${target.nodedir})`;
  if (reasons === undefined) {
    const headers = declaredBy(folder);
    if (target.nodedir) {
      console.log(`hivekit: ${nodedir} is not used for ${target.label}: ` +
        `${given ? `it holds ${describeHeaders(given)}, and ` : 'it holds no headers, and '}this build takes that ` +
        `target's own (NODE_MODULE_VERSION ${headers.abi}) from node-gyp's cache (${folder})`);
    }
    return { nodedir: undefined, headers };
  }
  const whose = given && evidentlyNotFor(given, target.runtime, target.version);
  if (given && !whose) {
    console.log(`hivekit: building for ${target.label} against ${nodedir}, ${describeHeaders(given)}, ` +
      'as that target\'s: its own could not be downloaded to compare');
    return { nodedir: target.nodedir, headers: given };
  }
  const notUsed = target.nodedir &&
    `${nodedir} does not serve instead: it holds ${given ? whose : 'no headers'}`;
  const { tarball } = releaseUrls(headerServer(target), target.version);
  return fail(prerequisiteReport(missingTargetHeaders(target, { folder, tarball: tarball.url.href, reasons, notUsed })));
}

// For this Node.js: the nodedir node-gyp is to use, or undefined for its cache,
// which it is made to fill first, so that a download that fails (without a
// network) is told as such, with what to do instead.
function headersForThisNode() {
  const nodedir = target.nodedir ?? (target.distUrl ? undefined : headersBesideNode());
  if (nodedir !== undefined) return nodedir;
  const install = nodeGyp(['install', '--ensure'], 'pipe', nodeGypEnvironment(target, undefined));
  if (install.status !== 0) fail(prerequisiteReport(missingHeaders(`${install.stderr}\n${install.stdout}`)));
  return undefined;
}

// For another runtime or version: fails the build, removing the file, when it
// does not register the target's module version.
function checkForTarget(headers, nodedir) {
  const file = path.join(ROOT, 'build', process.env.HIVEKIT_DEBUG_BUILD ? 'Debug' : 'Release', 'registry.node');
  // node-gyp's own record of the headers it compiled against.
  const compiledAgainst = declaredBy(readGyp(path.join('build', 'config.gypi')).variables.nodedir ?? '');
  const cause = nodedir ? `as ${target.nodedirFrom}=${nodedir} names` : "from node-gyp's cache";
  const fault = targetFault(file, { label: target.label, headers }, compiledAgainst, cause);
  if (fault !== undefined) {
    fs.rmSync(file, { force: true });
    fail(`hivekit: the build failed: ${fault}`);
  }
  console.log(`hivekit: built ${path.relative(ROOT, file)} for ${target.label}: it registers ` +
    `node_register_module_v${headers.abi}, the NODE_MODULE_VERSION of that target's headers (${headers.include})`);
}

async function main() {
  const chosen = target.other ? await headersForTarget() : { nodedir: headersForThisNode() };
  const args = ['rebuild', `--jobs=${buildJobs()}`];
  if (process.env.HIVEKIT_DEBUG_BUILD) args.push('--debug');
  const built = nodeGyp(args, 'inherit', nodeGypEnvironment(target, chosen.nodedir));
  if (built.status !== 0) process.exit(built.status ?? 1);
  if (target.other) checkForTarget(chosen.headers, chosen.nodedir);
}

main().catch((error) => fail(`hivekit: the build failed: ${error.stack}`));
