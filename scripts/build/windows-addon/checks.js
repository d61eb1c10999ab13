'use strict';
// What a Windows addon must be, read from the DLL itself with llvm-readobj: of
// its architecture's machine type, with the hardening every Windows DLL gets
// (ASLR, high-entropy ASLR where addresses are 64 bits wide, DEP, and on i386
// SafeSEH: exception handlers only from the DLL's table of them), exporting
// the registration for its ABI and nothing else, importing each function from
// the DLL Windows has it in, and delay-loading the Node.js API from the host.
const { execFileSync } = require('node:child_process');

// Where each function the addon imports must come from, by its kind, in the
// order a name is placed: the registry's functions from advapi32 (a kernel32
// may export them too: Wine's does; which of them Windows' has depends on its
// version); the rest of the Windows API (the text conversions, the
// environment's expansion, what the delay-load helper calls) from kernel32;
// the C library, whose names are in lower case, from msvcrt. The stack probe
// comes from none: the addon carries its own (runtime/chkstk.<arch>.S), since
// the one Wine exports would tie it to Wine.
const IMPORT_HOMES = [
  { dll: 'advapi32.dll', kind: 'a registry function', holds: (name) => /^Reg[A-Z]/.test(name) },
  { dll: 'kernel32.dll', kind: 'a Windows API function', holds: (name) => /^[A-Z]|^lstr/.test(name) },
  { dll: 'msvcrt.dll', kind: 'a C library function', holds: (name) => /^_*[a-z]/.test(name) },
];
const STACK_PROBE = /chkstk|alloca_probe/;
// The host the Node.js API is bound to at run time (runtime/delay_load.cc).
const HOST = 'node.exe';

const readobj = (toolchain, args) =>
  execFileSync(toolchain.readobj, args, { encoding: 'utf8', maxBuffer: 64 << 20 });

// The blocks of `kind` (Import, DelayImport, Export) in llvm-readobj's dump:
// each one's Name and the Symbol lines beneath it. The export table's unnamed
// entry 0, which lld-link leaves below the ordinal base, is no block.
function blocks(dump, kind) {
  const found = [];
  for (const [, body] of dump.matchAll(new RegExp(`^${kind} \\{\\n([\\s\\S]*?)^\\}`, 'gm'))) {
    const name = /^ *Name: (\S+)$/m.exec(body)?.[1];
    const symbols = [...body.matchAll(/^ *Symbol: (\S+)/gm)].map((match) => match[1]);
    if (name !== undefined) found.push({ name, symbols });
  }
  return found;
}

// The functions imported in llvm-readobj's dump of the import tables, as
// { dll, symbol }, DLL names in lower case.
const importedIn = (dump) => blocks(dump, 'Import')
  .flatMap(({ name, symbols }) => symbols.map((symbol) => ({ dll: name.toLowerCase(), symbol })));

// The functions the file imports (not those it delay-loads).
const importsOf = (toolchain, file) => importedIn(readobj(toolchain, ['--coff-imports', file]));

// The names an executable exports.
const exportedNames = (toolchain, file) =>
  new Set(blocks(readobj(toolchain, ['--coff-exports', file]), 'Export').map(({ name }) => name));

// The faults of the imports given, as { dll, symbol }: each must come from its
// home (IMPORT_HOMES).
function importFaults(imports) {
  const faults = [];
  for (const { dll, symbol } of imports) {
    const home = STACK_PROBE.test(symbol) ? undefined : IMPORT_HOMES.find(({ holds }) => holds(symbol));
    if (home === undefined) faults.push(`imports ${symbol} from ${dll}, which the addon must not import`);
    else if (home.dll !== dll) faults.push(`imports ${symbol} from ${dll}, not ${home.dll} (${home.kind})`);
  }
  return faults;
}

// The faults of a Windows addon for the toolchain's architecture
// (architectures.js), named for ABI `abi`; `host`, when given, is the node.exe
// whose exports must hold every function the addon delay-loads.
function windowsFaults(toolchain, file, abi, host) {
  const { architecture } = toolchain;
  const faults = [];
  const headers = readobj(toolchain, ['--file-headers', file]);
  const machine = /^\s*Machine: (\S+)/m.exec(headers)?.[1];
  if (machine !== architecture.fileMachine) faults.push(`is for ${machine}, not ${architecture.fileMachine}`);
  const i386 = architecture.fileMachine === 'IMAGE_FILE_MACHINE_I386';
  const hardening = ['DYNAMIC_BASE', 'NX_COMPAT', ...(i386 ? [] : ['HIGH_ENTROPY_VA'])];
  const lacking = hardening.filter((flag) => !headers.includes(`IMAGE_DLL_CHARACTERISTICS_${flag}`));
  // On i386 exception handlers are registered on the stack, where an overflow
  // can forge one: a DLL with SafeSEH names its genuine handlers in a table,
  // and one with none (as the addon, built without exceptions) says NO_SEH.
  if (i386 && !headers.includes('IMAGE_DLL_CHARACTERISTICS_NO_SEH') &&
      !/^\s*SEHandlerCount: [1-9]/m.test(readobj(toolchain, ['--coff-load-config', file]))) {
    lacking.push('SafeSEH (neither NO_SEH nor a table of handlers)');
  }
  if (lacking.length > 0) faults.push(`lacks ${lacking.join(', ')}`);

  const exports = blocks(readobj(toolchain, ['--coff-exports', file]), 'Export').map(({ name }) => name);
  if (exports.join() !== `node_register_module_v${abi}`) {
    faults.push(`exports ${exports.join(', ') || 'nothing'}, not node_register_module_v${abi}`);
  }

  const imports = readobj(toolchain, ['--coff-imports', file]);
  faults.push(...importFaults(importedIn(imports)));
  const delayed = blocks(imports, 'DelayImport');
  if (delayed.map(({ name }) => name).join() !== HOST) {
    faults.push(`delay-loads ${delayed.map(({ name }) => name).join(', ') || 'nothing'}, not ${HOST}`);
  } else if (host !== undefined) {
    const offered = exportedNames(toolchain, host);
    const absent = delayed[0].symbols.filter((symbol) => !offered.has(symbol));
    if (absent.length > 0) faults.push(`delay-loads ${absent.join(', ')}, which ${host} does not export`);
  }
  return faults;
}

module.exports = { windowsFaults, importsOf };
