#!/usr/bin/env node
'use strict';
// For the test stages: `node scripts/node-lines/hosts.js linux|windows [LINE...]`
// prints, for each pinned line (or those named), one line "LINE VERSION PATH"
// with the path of that version's node (linux) or node.exe (windows), fetched
// into the cache first when it is not there.
const LINES = require('./lines');
const { nodeForLinux, nodeForWindows } = require('./packages');

const HOSTS = {
  linux: (version) => nodeForLinux(version),
  windows: (version) => nodeForWindows(version).exe,
};

const [system, ...wanted] = process.argv.slice(2);
const unknown = wanted.filter((line) => !LINES.some((pinned) => String(pinned.line) === line));
if (!HOSTS[system] || unknown.length > 0) {
  const lines = LINES.map(({ line }) => line).join(', ');
  console.error(`usage: node scripts/node-lines/hosts.js linux|windows [LINE...], each LINE one of ${lines}` +
    (unknown.length > 0 ? ` (not pinned: ${unknown.join(', ')})` : ''));
  process.exit(2);
}
for (const { line, version } of LINES) {
  if (wanted.length === 0 || wanted.includes(String(line))) console.log(line, version, HOSTS[system](version));
}
