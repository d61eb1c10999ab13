// What building the addon needs from the system, checked before node-gyp runs
// so that a missing piece is named with the package that brings it, instead of
// surfacing as a compiler's or gyp's message half-way through the build; and
// node-gyp itself and the headers of the Node.js it builds for.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { cxxStandard } = require('./gyp-files');
const { sqliteFlags } = require('./sqlite-flags');

const ROOT = path.join(__dirname, '..', '..');
// The folder the node that runs the build is installed in, with that node in its bin/.
const NODE_PREFIX = path.resolve(path.dirname(process.execPath), '..');

// What brings each prerequisite, on the systems the addon is built on.
const INSTALL = {
  compiler: {
    'Debian/Ubuntu': 'sudo apt-get install g++ make',
    Fedora: 'sudo dnf install gcc-c++ make',
    macOS: 'xcode-select --install',
  },
  python: {
    'Debian/Ubuntu': 'sudo apt-get install python3',
    Fedora: 'sudo dnf install python3',
    macOS: 'xcode-select --install (or python3 from python.org or Homebrew)',
  },
  sqlite: {
    'Debian/Ubuntu': 'sudo apt-get install libsqlite3-dev',
    Fedora: 'sudo dnf install sqlite-devel',
    macOS: 'xcode-select --install (its SDK holds SQLite)',
  },
};

// The programs the build runs, found the way make and node-gyp find them.
const compiler = () => process.env.CXX_target || process.env.CXX || 'g++';
const make = () => process.env.MAKE || 'make';
const pythons = () =>
  [
    process.env.NODE_GYP_FORCE_PYTHON,
    process.env.npm_config_python,
    process.env.PYTHON,
    'python3',
    'python',
  ].filter(Boolean);

// Runs a command as the build takes it from the environment (CXX may hold a
// wrapper and flags, as "ccache g++"), with the arguments passed as they are.
// Why it failed (the line that says so, not a compiler's "In file included
// from"), or undefined.
function failureOf(command, args) {
  const result = spawnSync('sh', ['-c', `${command} "$@"`, 'sh', ...args], { encoding: 'utf8' });
  if (result.status === 0) return undefined;
  if (result.error) return result.error.message;
  const lines = `${result.stderr}${result.stdout}`.split('\n').map((line) => line.trim());
  return (
    lines.find((line) => /error|cannot find|not found/i.test(line)) ??
    lines.find(Boolean) ??
    `it ended with ${result.status}`
  );
}

const words = (text) => text.split(/\s+/).filter(Boolean);

// The standard the addon is built with for this Node.js's headers, e.g. "c++20".
const standard = () => cxxStandard(process.versions.modules);

// Compiles and links one program with the build's compiler and standard: why it
// failed, or undefined.
function compileFailure(folder, name, source, cflags = [], libs = []) {
  const file = path.join(folder, `${name}.cc`);
  fs.writeFileSync(file, source);
  const output = path.join(folder, name);
  return failureOf(compiler(), [`-std=${standard()}`, ...cflags, file, '-o', output, ...libs]);
}

const SQLITE_PROGRAM =
  '#include <sqlite3.h>\nint main() { return sqlite3_libversion_number() > 0 ? 0 : 1; }\n';

// The compiler, and with it SQLite's headers and library, by building a program
// of each; SQLite is not tried without a compiler.
function missingToolchain() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-build-check-'));
  try {
    const plain = compileFailure(folder, 'plain', 'int main() { return 0; }\n');
    if (plain !== undefined) {
      const what =
        `a ${standard().toUpperCase()} compiler: \`${compiler()}\` could not build a test program (${plain}); ` +
        'set CXX to use another';
      return [{ what, install: INSTALL.compiler }];
    }
    const { cflags, libs } = sqliteFlags();
    const sqlite = compileFailure(folder, 'sqlite', SQLITE_PROGRAM, words(cflags), words(libs));
    return sqlite === undefined
      ? []
      : [{ what: `SQLite's headers and library (${sqlite})`, install: INSTALL.sqlite }];
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// NAN, whose headers binding.gyp includes, as npm installs it beside the package.
// npm installs no dependency of a folder it links (`npm install ../hivekit`).
function missingNan() {
  try {
    require.resolve('nan', { paths: [ROOT] });
    return [];
  } catch {
    const what =
      'the npm package nan, whose headers the addon is built with ' +
      '(npm installs no dependency of a folder it links)';
    const install = { 'From a folder': 'npm install --install-links FOLDER', 'In a clone': 'npm install' };
    return [{ what, install }];
  }
}

// Each prerequisite that is missing, as { what, install }.
function missingPrerequisites() {
  const missing = [...missingNan(), ...missingToolchain()];
  const makeFailure = failureOf(make(), ['--version']);
  if (makeFailure !== undefined) {
    const what = `make: \`${make()}\` could not be run (${makeFailure})`;
    missing.push({ what, install: INSTALL.compiler });
  }
  const versionCheck = ['-c', 'import sys; sys.exit(0 if sys.version_info >= (3, 6) else 1)'];
  if (pythons().every((python) => failureOf(python, versionCheck) !== undefined)) {
    missing.push({
      what: `Python 3.6 or later, which node-gyp runs (looked for ${pythons().join(', ')})`,
      install: INSTALL.python,
    });
  }
  return missing;
}

// The node-gyp script to run: the one npm names for the scripts it runs, or
// outside npm that same copy beside this Node.js; undefined to run one on PATH.
function nodeGypScript() {
  const candidates = [
    process.env.npm_config_node_gyp,
    path.join(NODE_PREFIX, 'lib', 'node_modules', 'npm', 'node_modules', 'node-gyp', 'bin', 'node-gyp.js'),
  ];
  return candidates.find((candidate) => candidate && fs.existsSync(candidate));
}

// The folder whose include/node holds the headers of this Node.js, beside the
// node that runs the build, as a Node.js installed with its headers has them
// (Debian's package, the official builds, nvm); undefined when they are not
// there, and node-gyp takes them from its own cache, downloading them first.
function headersBesideNode() {
  return fs.existsSync(path.join(NODE_PREFIX, 'include', 'node', 'node.h')) ? NODE_PREFIX : undefined;
}

// What node-gyp said went wrong, whole, from what it printed: the message of
// the stack it printed, every line of it up to the first frame (an assertion's
// message spans several), else its last "gyp ERR!" line.
function nodeGypError(output) {
  const lines = output.split(/\r?\n/);
  const stack = lines.map((line) => /^gyp ERR! stack ?(.*)$/.exec(line)?.[1]).filter((line) => line !== undefined);
  const firstFrame = stack.findIndex((line) => /^\s*at /.test(line));
  const message = stack.slice(0, firstFrame === -1 ? undefined : firstFrame).map((line) => line.trim()).filter(Boolean);
  if (message.length > 0) return message.join(' ');
  return lines.filter((line) => line.startsWith('gyp ERR!')).pop()?.trim() ?? 'node-gyp failed';
}

// The headers as missing, when they are neither beside this node nor in
// node-gyp's cache and node-gyp could not download them (there is no network,
// say): why, from what it printed, and the ways to have them.
function missingHeaders(nodeGypOutput) {
  const reason = nodeGypError(nodeGypOutput);
  const version = process.versions.node;
  const tarball = process.release.headersUrl ?? `the headers of Node.js ${version}`;
  const what =
    `the header folder of Node.js ${version}, which is neither beside this node ` +
    `(${path.join(NODE_PREFIX, 'include', 'node')}) nor in node-gyp's cache, and node-gyp could not ` +
    `download it (${reason})`;
  const install = {
    Online: 'build again where the network is reached: node-gyp downloads it',
    'Debian/Ubuntu': "sudo apt-get install libnode-dev (for the distribution's own nodejs)",
    Fedora: "sudo dnf install nodejs-devel (for the distribution's own nodejs)",
    Offline:
      `download ${tarball} elsewhere, unpack it on this machine and build again with npm_config_nodedir ` +
      `set to the folder it makes (node-v${version})`,
  };
  return [{ what, install }];
}

// The headers of another runtime or version (`target`, as buildTarget gives
// it) as missing: not in node-gyp's cache folder `folder`, and neither node-gyp
// nor the build's own download could fetch `tarball` (`reasons`: what each
// said). `notUsed` says why a nodedir of npm's settings did not serve instead.
function missingTargetHeaders(target, { folder, tarball, reasons, notUsed }) {
  const what =
    `the headers of ${target.label}, which ${target.askedBy} ask for: they are not in node-gyp's cache ` +
    `(${folder}), and could not be downloaded from ${tarball} (node-gyp: ${reasons.nodeGyp}; ` +
    `this build's own download: ${reasons.fetch})${notUsed ? `; ${notUsed}` : ''}`;
  const install = {
    Online: `build again where ${new URL(tarball).origin} is reached: the build downloads them`,
    Offline:
      `download ${tarball} elsewhere, unpack it on this machine and build again for the same target with ` +
      '--nodedir (or npm_config_nodedir) set to the folder it makes',
  };
  return [{ what, install }];
}

// The message for the missing prerequisites; undefined when none is missing.
function prerequisiteReport(missing) {
  if (missing.length === 0) return undefined;
  const lines = [`hivekit: the addon cannot be built in ${ROOT}; it needs:`];
  for (const { what, install } of missing) {
    lines.push(`- ${what}. Install it with:`);
    for (const [system, command] of Object.entries(install)) {
      lines.push(`    ${`${system}:`.padEnd(15)}${command}`);
    }
  }
  return lines.join('\n');
}

module.exports = {
  missingPrerequisites,
  prerequisiteReport,
  nodeGypScript,
  headersBesideNode,
  nodeGypError,
  missingHeaders,
  missingTargetHeaders,
};
