'use strict';
// The Windows binary checks (scripts/build/windows-addon/checks.js) against small
// DLLs linked here with the faults they must find: a registry function bound
// to kernel32 because kernel32's library came first in the link, another
// architecture's machine type, a registration for another ABI, a DLL without
// SafeSEH on i386, Wine's stack probe imported, and a delay-loaded function
// the host does not export. Skipped where the cross toolchain is missing.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { findToolchain, windowsLibraries } = require('../../scripts/build/windows-addon/toolchain');
const { windowsFaults } = require('../../scripts/build/windows-addon/checks');
const { windowsHosts } = require('../../scripts/build/windows-addon/architectures');

const missing = findToolchain('arm64').missing ?? findToolchain('ia32').missing;
const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-windows-checks-'));
process.on('exit', () => fs.rmSync(directory, { recursive: true, force: true }));

// A registration that calls a registry function, a text conversion into a
// buffer (with BIG_FRAME, one of more than a page, whose frame the compiler
// probes with __chkstk) and a function of the host's, delay-loaded.
const SOURCE = `
__declspec(dllimport) long __stdcall RegCloseKey(void* key);
__declspec(dllimport) int __stdcall MultiByteToWideChar(unsigned, unsigned long, const char*, int, unsigned short*, int);
void HOST_FUNCTION(void);
void* __stdcall __delayLoadHelper2(const void* descriptor, void* slot) { (void)descriptor; return slot; }
#ifdef BIG_FRAME
#define WIDE_CHARACTERS 8192
#else
#define WIDE_CHARACTERS 8
#endif
__declspec(dllexport) void node_register_module_v127(void) {
  unsigned short wide[WIDE_CHARACTERS];
  RegCloseKey(0);
  MultiByteToWideChar(0, 0, "a", 1, wide, WIDE_CHARACTERS);
  HOST_FUNCTION();
}
`;

let built = 0;
// Links the source into a DLL for `arch` with the Windows libraries in
// `order` (of msvcrt, advapi32, kernel32), and returns its path.
function fixtureDll(arch, { order = ['msvcrt', 'advapi32', 'kernel32'], hostFunction = 'napi_create_object',
  bigFrame = false, linkFlags = [] } = {}) {
  built += 1;
  const dir = path.join(directory, String(built));
  fs.mkdirSync(dir);
  const toolchain = findToolchain(arch);
  const source = path.join(dir, 'fixture.c');
  fs.writeFileSync(source, SOURCE);
  const object = path.join(dir, 'fixture.obj');
  execFileSync(toolchain.clang, ['-x', 'c', `--target=${toolchain.architecture.target}`, '-O1', '-c', source, '-o', object,
    `-DHOST_FUNCTION=${hostFunction}`, ...(bigFrame ? ['-DBIG_FRAME'] : [])]);
  const libraries = Object.fromEntries(windowsLibraries(toolchain, dir).map((file) => [/lib(\w+)\.a$/.exec(file)[1], file]));
  const hostDefinitions = path.join(dir, 'node.def');
  fs.writeFileSync(hostDefinitions, `LIBRARY node.exe\nEXPORTS\n${hostFunction}\n`);
  const hostLibrary = path.join(dir, 'node.lib');
  execFileSync(toolchain.dlltool, ['-m', toolchain.architecture.dlltoolMachine, '-d', hostDefinitions, '-l', hostLibrary]);
  const dll = path.join(dir, 'fixture.dll');
  execFileSync(toolchain.lldLink, ['/nologo', '/dll', '/noentry', `/machine:${toolchain.architecture.machine}`,
    '/nodefaultlib', '/delayload:node.exe', ...linkFlags, `/out:${dll}`, object, hostLibrary,
    ...order.map((name) => libraries[name])]);
  return dll;
}

const importFaults = (faults) => faults.filter((fault) => /^imports /.test(fault));

test('a registry function bound to kernel32, as a link with kernel32 first binds it, is a fault', { skip: missing }, () => {
  // The arm64 libraries are made from Wine's DLLs, whose kernel32 exports the Reg* functions too.
  const toolchain = findToolchain('arm64');
  const kernel32First = windowsFaults(toolchain, fixtureDll('arm64', { order: ['msvcrt', 'kernel32', 'advapi32'] }), 127);
  assert.deepEqual(importFaults(kernel32First),
    ['imports RegCloseKey from kernel32.dll, not advapi32.dll (a registry function)']);
  assert.deepEqual(windowsFaults(toolchain, fixtureDll('arm64'), 127), []);
});

test('the machine type, the registration and the hardening are those of the file named', { skip: missing }, () => {
  const arm64 = fixtureDll('arm64');
  assert.deepEqual(windowsFaults(findToolchain('x64'), arm64, 127).filter((fault) => !/^lacks/.test(fault)),
    ['is for IMAGE_FILE_MACHINE_ARM64, not IMAGE_FILE_MACHINE_AMD64']);
  assert.deepEqual(windowsFaults(findToolchain('arm64'), arm64, 115),
    ['exports node_register_module_v127, not node_register_module_v115']);
  const cases = [
    { arch: 'arm64', linkFlags: ['/highentropyva:no'], fault: 'lacks HIGH_ENTROPY_VA' },
    { arch: 'x64', linkFlags: ['/dynamicbase:no'], fault: 'lacks DYNAMIC_BASE' },
    { arch: 'ia32', linkFlags: ['/nxcompat:no'], fault: 'lacks NX_COMPAT' },
    { arch: 'ia32', linkFlags: ['/safeseh:no'], fault: 'lacks SafeSEH (neither NO_SEH nor a table of handlers)' },
  ];
  for (const { arch, linkFlags, fault } of cases) {
    assert.deepEqual(windowsFaults(findToolchain(arch), fixtureDll(arch, { linkFlags }), 127), [fault], `${arch} ${linkFlags}`);
  }
  assert.deepEqual(windowsFaults(findToolchain('ia32'), fixtureDll('ia32', { linkFlags: ['/safeseh'] }), 127), []);
});

test("Wine's stack probe is never imported", { skip: missing }, () => {
  // Without a probe of its own, the x64 link takes the one Wine's kernel32 exports.
  const faults = windowsFaults(findToolchain('x64'), fixtureDll('x64', { bigFrame: true }), 127);
  assert.deepEqual(importFaults(faults), ['imports __chkstk from kernel32.dll, which the addon must not import']);
});

test('every delay-loaded function is one the host exports', { skip: missing }, () => {
  const [{ exe }] = windowsHosts('arm64');
  const toolchain = findToolchain('arm64');
  assert.deepEqual(windowsFaults(toolchain, fixtureDll('arm64'), 127, exe), []);
  assert.deepEqual(windowsFaults(toolchain, fixtureDll('arm64', { hostFunction: 'napi_no_such_function' }), 127, exe),
    [`delay-loads napi_no_such_function, which ${exe} does not export`]);
});
