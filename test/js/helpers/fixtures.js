'use strict';
// Seeds the test file's store with .reg fixtures through the hivekit command.
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { command: HIVEKIT } = require('../../../lib/built');

const FIXTURES = path.join(__dirname, '..', '..', 'fixtures', 'values');

function importFixtures(...names) {
  const files = names.map((name) => path.join(FIXTURES, `${name}.reg`));
  execFileSync(HIVEKIT, ['import', ...files], { env: process.env, stdio: 'pipe' });
}

// The stored values as the hivekit command exports them, as text.
function exportKey(key) {
  const bytes = execFileSync(HIVEKIT, ['export', key], { env: process.env });
  const utf16 = bytes[0] === 0xff && bytes[1] === 0xfe;
  return utf16 ? bytes.subarray(2).toString('utf16le') : bytes.toString('utf8').replace(/^\uFEFF/, '');
}

// The type and stored bytes of one value of an exported key, whichever form the
// export gives it ("text", dword:, hex:, hex(N):).
function exportedValue(key, name) {
  const lines = exportKey(key).replace(/\\\r?\n\s*/g, '').split(/\r?\n/);
  const prefix = name === '' ? '@=' : `"${name.replace(/[\\"]/g, '\\$&')}"=`;
  const line = lines.find((l) => l.startsWith(prefix));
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

module.exports = { importFixtures, exportKey, exportedValue, HIVEKIT };
