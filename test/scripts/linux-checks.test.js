'use strict';
// The Linux binary checks (scripts/prebuild/checks.js) against small shared
// objects linked here for each architecture with the faults they must find: a
// file of the other machine in a folder, another architecture's loader among
// its libraries, a registration for another ABI. Skipped where clang, lld or
// patchelf is missing.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { findLinuxToolchain } = require('../../scripts/prebuild/linux');
const { linuxFaults } = require('../../scripts/prebuild/checks');
const LINUX_ARCHES = require('../../scripts/prebuild/linux-arches');

const tools = findLinuxToolchain();
const patchelf = spawnable('patchelf');
const missing = tools.missing ?? (patchelf ? undefined : 'patchelf is not installed (apt-get install patchelf)');
const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-linux-checks-'));
process.on('exit', () => fs.rmSync(directory, { recursive: true, force: true }));

function spawnable(name) {
  try {
    execFileSync(name, ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

const SOURCE = 'int node_register_module_v127(void) { return 0; }\n';

// A shared object for `arch` against its sysroot, with `needed` libraries added.
function sharedObject(arch, needed = []) {
  const sysroot = execFileSync('bash', [path.join(__dirname, '../../scripts/prebuild/sysroot.sh'), LINUX_ARCHES[arch].debian],
    { encoding: 'utf8' }).trim();
  const source = path.join(directory, 'registration.c');
  fs.writeFileSync(source, SOURCE);
  const file = path.join(directory, `${arch}-${needed.join('-') || 'plain'}.so`);
  execFileSync(tools.clang, [`--target=${LINUX_ARCHES[arch].target}`, `--sysroot=${sysroot}`, ...LINUX_ARCHES[arch].flags,
    `-fuse-ld=${tools.lld}`, '-shared', '-fPIC', '-o', file, source]);
  for (const library of needed) execFileSync('patchelf', ['--add-needed', library, file]);
  return file;
}

test('each architecture\'s files are checked for its machine and its loader', { skip: missing }, () => {
  const x64 = sharedObject('x64');
  const arm64 = sharedObject('arm64', ['ld-linux-aarch64.so.1']);
  const arm64NamingX64Loader = sharedObject('arm64', ['ld-linux-x86-64.so.2']);
  for (const [label, file, arch, expected] of [
    ['x64 in linux-x64', x64, 'x64', []],
    ['arm64, with its loader, in linux-arm64', arm64, 'arm64', []],
    ['x64 in linux-arm64', x64, 'arm64', ['is for Advanced Micro Devices X86-64, not AArch64']],
    ['arm64 in linux-x64', arm64, 'x64', ['is for AArch64, not Advanced Micro Devices X86-64', 'needs ld-linux-aarch64.so.1']],
    ['arm64 naming the x86-64 loader', arm64NamingX64Loader, 'arm64', ['needs ld-linux-x86-64.so.2']],
  ]) {
    assert.deepEqual(linuxFaults(file, 127, arch), expected, label);
  }
});

test('the registration is checked against the ABI of the name on every architecture', { skip: missing }, () => {
  for (const arch of Object.keys(LINUX_ARCHES)) {
    assert.deepEqual(linuxFaults(sharedObject(arch), 137, arch),
      ['exports node_register_module_v127, not node_register_module_v137'], arch);
  }
});
