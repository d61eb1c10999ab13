'use strict';
// The cross toolchain for the Windows addon, all from Debian's archive: clang
// for the MSVC ABI (node.exe's C++ ABI, which MinGW's g++ does not speak),
// lld-link, llvm-dlltool and gendef for node.exe's import library, libc++'s
// headers over Wine's msvcrt and Windows headers, and import libraries of the
// Windows DLLs the addon imports from, for each architecture (architectures.js):
// Wine's own for x64; for ia32 and arm64, made by llvm-dlltool from the names
// in Wine's i386 import libraries (fetched) and the exports of Wine's x86-64
// DLLs.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { ROOT } = require('./sources');
const { architecture } = require('./architectures');

const SHIMS = path.join(ROOT, 'src', 'addon', 'windows-cross-shims');
const WINE_HEADERS = '/usr/include/wine/wine';
const WINE_X64_LIBRARIES = '/usr/lib/x86_64-linux-gnu/wine/x86_64-windows';
const LIBCXX_HEADERS = ['/usr/lib/llvm-14/include/c++/v1', '/usr/include/c++/v1'];
// advapi32 before kernel32: lld-link takes each symbol from the first library
// that has it, and a kernel32 may export Reg* functions too (Wine's does;
// which of them Windows' has depends on its version), which must come from
// advapi32.
const WINDOWS_DLLS = ['msvcrt', 'advapi32', 'kernel32'];

// Each tool by the names Debian gives it, with and without the version suffix.
const TOOLS = {
  clang: { names: ['clang++-14', 'clang++'], package: 'clang-14' },
  lldLink: { names: ['lld-link-14', 'lld-link'], package: 'lld-14' },
  dlltool: { names: ['llvm-dlltool-14', 'llvm-dlltool'], package: 'llvm-14' },
  readobj: { names: ['llvm-readobj-14', 'llvm-readobj'], package: 'llvm-14' },
  nm: { names: ['llvm-nm-14', 'llvm-nm'], package: 'llvm-14' },
  gendef: { names: ['gendef'], package: 'mingw-w64-tools' },
};

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this directory
    }
  }
  return undefined;
}

// The toolchain for one architecture (x64 when none is named), or the reason
// it cannot be had: { missing } names the Debian package to install.
function findToolchain(arch = 'x64') {
  const tools = {};
  for (const [key, { names, package: pkg }] of Object.entries(TOOLS)) {
    tools[key] = names.map(onPath).find(Boolean);
    if (!tools[key]) return { missing: `${names.at(-1)} is not installed (apt-get install ${pkg})` };
  }
  const libcxx = LIBCXX_HEADERS.find((dir) => fs.existsSync(path.join(dir, 'string')));
  if (!libcxx) return { missing: "libc++'s headers are not installed (apt-get install libc++-14-dev)" };
  // x64 links against these import libraries, arm64's are made from these DLLs.
  const wineX64 = WINDOWS_DLLS.flatMap((name) => [`lib${name}.a`, `${name}.dll`]).map((file) => path.join(WINE_X64_LIBRARIES, file));
  if (!fs.existsSync(path.join(WINE_HEADERS, 'msvcrt', 'stdlib.h')) || !wineX64.every(fs.existsSync)) {
    return { missing: "Wine's headers and import libraries are not installed (apt-get install libwine-dev)" };
  }
  if (arch === 'ia32' && !onPath('dpkg-deb')) return { missing: 'dpkg-deb is not installed (apt-get install dpkg)' };
  const resourceDir = execFileSync(tools.clang, ['-print-resource-dir'], { encoding: 'utf8' }).trim();
  return { ...tools, libcxx, builtinHeaders: path.join(resourceDir, 'include'), architecture: architecture(arch) };
}

// The module definition of one DLL for i386: the names of Wine's i386 import
// library of it (fetched once, wine-i386-libraries.sh), __stdcall names with
// their argument sizes (RegCloseKey@4), which the addon's objects ask for.
// That library itself cannot be linked into a DLL with a SafeSEH table: its
// members are objects that do not say they are safe for it.
function i386Definitions(toolchain, dll) {
  const fetched = execFileSync('bash', [path.join(__dirname, 'wine-i386-libraries.sh')], {
    encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'],
  }).trim();
  const symbols = execFileSync(toolchain.nm, [path.join(fetched, `lib${dll}.a`)], { encoding: 'utf8', maxBuffer: 16 << 20 });
  const names = [...new Set([...symbols.matchAll(/^\S* I __imp__(\S+)$/gm)].map((match) => match[1]))];
  return `LIBRARY ${dll}.dll\nEXPORTS\n${names.join('\n')}\n`;
}

// The import libraries of the Windows DLLs, in the order WINDOWS_DLLS gives,
// for the toolchain's architecture; `dir` holds any that must be made.
function windowsLibraries(toolchain, dir) {
  const { name, dlltoolMachine } = toolchain.architecture;
  if (name === 'x64') return WINDOWS_DLLS.map((dll) => path.join(WINE_X64_LIBRARIES, `lib${dll}.a`));
  return WINDOWS_DLLS.map((dll) => {
    const definitions = path.join(dir, `${dll}.def`);
    // A DLL exports the same names on every architecture; but for i386 the
    // import library must know each __stdcall name's argument size, which the
    // DLL's exports do not say, and -k drops it from the name looked up.
    fs.writeFileSync(definitions, name === 'ia32' ? i386Definitions(toolchain, dll)
      : execFileSync(toolchain.gendef, ['-', path.join(WINE_X64_LIBRARIES, `${dll}.dll`)],
        { stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 16 << 20 }));
    const library = path.join(dir, `lib${dll}.a`);
    execFileSync(toolchain.dlltool, ['-m', dlltoolMachine, ...(name === 'ia32' ? ['-k'] : []), '-d', definitions,
      '-l', library, '-D', `${dll}.dll`]);
    return library;
  });
}

// Flags for every unit of the addon. The search order matters: the shims that
// stand in for whole libc++ headers come before libc++, those that complete
// Wine's C headers between libc++ and Wine.
function compileFlags(toolchain) {
  return [
    `--target=${toolchain.architecture.target}`, '-O2', '-Wall', '-Wextra', '-Werror',
    '-fno-exceptions', '-fno-rtti', '-nostdinc',
    '-isystem', path.join(SHIMS, 'cxx'),
    '-isystem', toolchain.libcxx,
    '-isystem', path.join(SHIMS, 'crt'),
    '-isystem', toolchain.builtinHeaders,
    '-isystem', path.join(WINE_HEADERS, 'msvcrt'),
    '-isystem', path.join(WINE_HEADERS, 'windows'),
    '-include', path.join(SHIMS, 'crt', 'wine_windows.h'),
    // As node-gyp compiles an addon for Windows.
    '-DWIN32', '-D_HAS_EXCEPTIONS=0', '-D_CRT_SECURE_NO_DEPRECATE', '-D_CRT_NONSTDC_NO_DEPRECATE',
    '-DNOMINMAX', '-DWIN32_LEAN_AND_MEAN', '-DBUILDING_NODE_EXTENSION', '-DNODE_GYP_MODULE_NAME=registry',
    // A release build: NAN's assert and libc++'s checks are compiled out, so
    // that no path of the DLL ends in msvcrt's _assert.
    '-DNDEBUG',
    // libc++'s headers alone, linked into the addon: no vcruntime beneath it,
    // no DLL of its own to import from, and its templates instantiated here.
    '-D_LIBCPP_NO_VCRUNTIME', '-D_LIBCPP_DISABLE_VISIBILITY_ANNOTATIONS', '-D_LIBCPP_DISABLE_EXTERN_TEMPLATE',
    '-I', path.join(ROOT, 'src'),
  ];
}

// The runtime pieces MSVC's libraries would give the DLL: the C++ ones, and
// the assembly of the toolchain's architecture (name.<arch>.S).
function runtimeSources(toolchain) {
  const dir = path.join(SHIMS, 'runtime');
  const assembly = `.${toolchain.architecture.name}.S`;
  return fs.readdirSync(dir).filter((name) => name.endsWith('.cc') || name.endsWith(assembly)).sort()
    .map((name) => path.join(dir, name));
}

module.exports = { findToolchain, compileFlags, runtimeSources, windowsLibraries };
