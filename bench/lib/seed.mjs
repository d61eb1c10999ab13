// Stores of a given number of values, made untimed by `hivekit import` of a
// generated .reg file (one transaction), and the values a trial visits in them.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const hivekitCommand = require('../../lib/built.js').command;

export const kValuesPerKey = 100;
const kBaseKey = 'Software\\hivekit-bench\\store';

const keyName = (k) => `${kBaseKey}\\k${String(k).padStart(5, '0')}`;

// The layout of a store of valueCount values: keys of kValuesPerKey values each.
// 'mixed' gives each key as many REG_SZ values (s0, s1, ...) as REG_DWORD values
// (n0, n1, ...); 'strings' gives REG_SZ values only.
export function layout(valueCount, kind) {
  const perKey = Math.min(kValuesPerKey, valueCount);
  const keyCount = Math.ceil(valueCount / perKey);
  const stringsPerKey = kind === 'mixed' ? perKey / 2 : perKey;
  const numbersPerKey = perKey - stringsPerKey;
  return { valueCount, kind, keyCount, stringsPerKey, numbersPerKey };
}

export const stringData = (k, j) => `text ${k} ${j}`;

function regText(shape, k) {
  const lines = [`[HKEY_CURRENT_USER\\${keyName(k)}]`];
  for (let j = 0; j < shape.stringsPerKey; j++) lines.push(`"s${j}"="${stringData(k, j)}"`);
  for (let j = 0; j < shape.numbersPerKey; j++) {
    lines.push(`"n${j}"=dword:${((k * 1000 + j) >>> 0).toString(16).padStart(8, '0')}`);
  }
  return `${lines.join('\r\n')}\r\n\r\n`;
}

// Runs command with args and gives its status, output and peak resident size in
// bytes. Node tells no child's peak, so python3 (which the build needs anyway)
// runs it and reads the children's getrusage. null when python3 is missing.
const kPeakHarness = `
import resource, subprocess, sys
result = subprocess.run(sys.argv[1:], capture_output=True)
sys.stderr.buffer.write(result.stderr)
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print(peak if sys.platform == 'darwin' else peak * 1024)
sys.exit(result.returncode)
`;
function runMeasured(command, args, env) {
  const measured = spawnSync('python3', ['-c', kPeakHarness, command, ...args], { env, encoding: 'utf8' });
  if (!measured.error) return { ...measured, peakBytes: Number(measured.stdout.trim()) };
  return { ...spawnSync(command, args, { env, encoding: 'utf8' }), peakBytes: null };
}

// Writes the .reg file of shape and imports it into store, which must not exist
// yet: { seconds, peakBytes, fileBytes } of the import.
export function seedStore(shape, store, regFile) {
  return seedStoreWith((k) => (k < shape.keyCount ? regText(shape, k) : undefined), store, regFile);
}

// The same with the .reg file's text made by section(k) for k = 0, 1, ... until
// it gives undefined: each section one or more keys with their values.
export function seedStoreWith(section, store, regFile) {
  if (!fs.existsSync(hivekitCommand)) {
    throw new Error(`${path.relative(root, hivekitCommand)} is not built (npm run build)`);
  }
  const fd = fs.openSync(regFile, 'w');
  fs.writeSync(fd, 'Windows Registry Editor Version 5.00\r\n\r\n');
  let chunk = '';
  for (let k = 0, text; (text = section(k)) !== undefined; k++) {
    chunk += text;
    if (chunk.length > 1 << 20) {
      fs.writeSync(fd, chunk);
      chunk = '';
    }
  }
  fs.writeSync(fd, chunk);
  fs.closeSync(fd);
  const fileBytes = fs.statSync(regFile).size;

  const started = process.hrtime.bigint();
  const result = runMeasured(hivekitCommand, ['import', regFile], { ...process.env, HIVEKIT_STORE: store });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  fs.rmSync(regFile, { force: true });
  if (result.status !== 0) {
    throw new Error(`hivekit import failed: ${(result.stderr || result.error || '').toString().trim()}`);
  }
  return { seconds, peakBytes: result.peakBytes, fileBytes };
}

// The path of the first key of every layout: one key of 100 values, none below it.
export const firstKeyPath = `HKEY_CURRENT_USER\\${keyName(0)}`;

// count pseudo-random values of kind 's' or 'n' in the first keyCount keys (all
// keys when not given), the same in every run: [{ path, name, k, j }] with path
// prefixed by the root.
export function visits(shape, kind, count, keyCount = shape.keyCount) {
  const perKey = kind === 's' ? shape.stringsPerKey : shape.numbersPerKey;
  let state = 0x2545f491;
  const next = () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return state;
  };
  return Array.from({ length: count }, () => {
    const k = next() % keyCount;
    const j = next() % perKey;
    return { path: `HKEY_CURRENT_USER\\${keyName(k)}`, name: `${kind}${j}`, k, j };
  });
}
