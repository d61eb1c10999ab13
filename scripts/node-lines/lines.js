'use strict';
// The Node.js lines the addon is built and tested for, each pinned to one exact
// version: the JavaScript suites run under each line's node on Linux
// (scripts/test/node-lines.sh), and the Windows addon is built for each line's
// node.exe (scripts/build/windows-addon/). packages.js fetches them; the C++ standard
// each line's headers need is chosen by hivekit.gypi.
module.exports = [
  { line: 20, version: '20.20.2' },
  { line: 22, version: '22.24.0' },
  { line: 24, version: '24.24.0' },
  { line: 26, version: '26.15.0' },
];
