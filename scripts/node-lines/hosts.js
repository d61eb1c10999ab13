#!/usr/bin/env node
'use strict';
// For the test stages: `node scripts/node-lines/hosts.js linux|linux-arm64|windows|windows-ia32
// [LINE...]` prints, for each pinned line (or those named), one line "LINE
// VERSION PATH" with the path of that version's node for Linux x86-64 (linux)
// or arm64, or node.exe (windows), fetched into the cache first when it is not
// there; windows-ia32 gives the 32-bit node.exe, for the lines npm has one of.
const PINNED = require('./lines');
const { ARCHITECTURES } = require('../build/windows-addon/architectures');
const { nodeForLinux, nodeForWindows } = require('./packages');

const HOSTS = {
  linux: (version) => nodeForLinux(version),
  'linux-arm64': (version) => nodeForLinux(version, 'arm64'),
  windows: (version) => nodeForWindows(version).exe,
  'windows-ia32': (version) => nodeForWindows(version, ARCHITECTURES.ia32.nodePackage).exe,
};
// The lines of the hosts whose package npm has in fewer versions than are pinned.
const OWN_LINES = { 'windows-ia32': ARCHITECTURES.ia32.lines };

const [system, ...wanted] = process.argv.slice(2);
if (!HOSTS[system]) {
  console.error(`usage: node scripts/node-lines/hosts.js ${Object.keys(HOSTS).join('|')} [LINE...]`);
  process.exit(2);
}
const LINES = OWN_LINES[system] ?? PINNED;
const unknown = wanted.filter((line) => !LINES.some((pinned) => String(pinned.line) === line));
if (unknown.length > 0) {
  const pinned = LINES.map(({ line }) => line).join(', ');
  console.error(`no such Node.js line for ${system}: ${unknown.join(', ')}; its lines are ${pinned}`);
  process.exit(2);
}
for (const { line, version } of LINES) {
  if (wanted.length === 0 || wanted.includes(String(line))) console.log(line, version, HOSTS[system](version));
}
