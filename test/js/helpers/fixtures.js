'use strict';
// Seeds the registry with .reg fixtures and reads stored values back as .reg
// text: off Windows through the hivekit command on the test file's store, on
// Windows through reg.exe on the registry (under Wine, Wine's reg.exe).
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { command: HIVEKIT } = require('../../../lib/built');
const { onWindows, underWine } = require('./host');

const FIXTURES = path.join(__dirname, '..', '..', 'fixtures', 'values');

// On Windows the test stage may name a helper that stores a value's bytes
// exactly, with RegSetValueExW (test/support/windows/set_value.c), and sets a
// key's access.
const SET_VALUE = onWindows ? process.env.HIVEKIT_SET_VALUE : undefined;

// Fixtures that Wine's reg import cannot store as given: it crashes on the
// first, and adds a terminator to the unterminated text of the second. The
// helper stores them instead, where there is one; scripts/test/windows-half.sh
// leaves the first out for the native suites.
const WINE_CANNOT_IMPORT = {
  'sz-1-byte': "Wine's reg.exe crashes on 1-byte hex(1) data, so the fixture is not imported",
};
const WINE_IMPORTS_OTHERWISE = ['sz-unterminated'];
const storedByHelper = (name) =>
  underWine && SET_VALUE !== undefined && (name in WINE_CANNOT_IMPORT || WINE_IMPORTS_OTHERWISE.includes(name));

// Why a fixture is not in the registry here, or false.
const notImported = (name) => (underWine && !storedByHelper(name) && WINE_CANNOT_IMPORT[name]) || false;
// Whether the fixture went in through Wine's reg import, and so as Wine stores it.
const importedByWine = (name) => underWine && !storedByHelper(name);

// The one key and hex value of a fixture of that form, as set_value takes them.
function helperArguments(file) {
  const text = fs.readFileSync(file).subarray(2).toString('utf16le');
  const key = /^\[HKEY_CURRENT_USER\\(.*)\]\r?$/m.exec(text)[1];
  const [, name, type, hex] = /^"(.*)"=hex\(([0-9a-f]+)\):(.*?)\r?$/m.exec(text);
  return ['value', key, name, String(parseInt(type, 16)), hex.replace(/,/g, '')];
}

// Runs the helper with args; it must succeed.
function setValueHelper(...args) {
  execFileSync(SET_VALUE, args, { stdio: 'pipe' });
}

function importFixtures(...names) {
  const files = names.filter((name) => !notImported(name)).map((name) => path.join(FIXTURES, `${name}.reg`));
  if (!onWindows) {
    execFileSync(HIVEKIT, ['import', ...files], { env: process.env, stdio: 'pipe' });
    return;
  }
  for (const file of files) {
    if (storedByHelper(path.basename(file, '.reg'))) setValueHelper(...helperArguments(file));
    else execFileSync('reg', ['import', file], { stdio: 'pipe' });
  }
}

// The key and the keys beneath it as .reg text.
function exportKey(key) {
  let bytes;
  if (onWindows) {
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-export-')), 'key.reg');
    execFileSync('reg', ['export', key, file, '/y'], { stdio: 'pipe' });
    bytes = fs.readFileSync(file);
    fs.rmSync(path.dirname(file), { recursive: true, force: true });
  } else {
    bytes = execFileSync(HIVEKIT, ['export', key], { env: process.env });
  }
  const utf16 = bytes[0] === 0xff && bytes[1] === 0xfe;
  return utf16 ? bytes.subarray(2).toString('utf16le') : bytes.toString('utf8').replace(/^\uFEFF/, '');
}

// The type and stored bytes of one value of the key itself (not of a key beneath
// it), whichever form the export gives it ("text", dword:, hex:, hex(N):).
function exportedValue(key, name) {
  const lines = exportKey(key).replace(/\\\r?\n\s*/g, '').split(/\r?\n/);
  const header = `[${key}]`.toLowerCase();
  const start = lines.findIndex((l) => l.toLowerCase() === header);
  if (start < 0) return undefined;
  const end = lines.findIndex((l, i) => i > start && l.startsWith('['));
  const prefix = name === '' ? '@=' : `"${name.replace(/[\\"]/g, '\\$&')}"=`;
  const line = lines.slice(start + 1, end < 0 ? undefined : end).find((l) => l.startsWith(prefix));
  if (line === undefined) return undefined;
  const data = line.slice(prefix.length);
  if (data.startsWith('"')) {
    const text = data.slice(1, -1).replace(/\\(.)/g, '$1');
    return { type: 1, bytes: Buffer.from(`${text}\0`, 'utf16le') };
  }
  if (data.startsWith('dword:')) {
    const bytes = Buffer.alloc(4);
    bytes.writeUInt32LE(parseInt(data.slice(6), 16));
    return { type: 4, bytes };
  }
  const match = /^hex(?:\(([0-9a-f]+)\))?:(.*)$/i.exec(data);
  const hex = match[2].replace(/,/g, '');
  return { type: match[1] === undefined ? 3 : parseInt(match[1], 16), bytes: Buffer.from(hex, 'hex') };
}

module.exports = {
  importFixtures, exportKey, exportedValue, notImported, importedByWine, setValueHelper, SET_VALUE, HIVEKIT,
};
