'use strict';
// The Electron the builds here are for: a version whose headers, served by a
// header server on the loopback, are those of a pinned Node.js line, so that a
// file built for it must register that line's module version. Node.js 22's
// (Electron's own version numbers are its, 22.24.0), unless that is the node
// running the tests, whose own headers a build for another runtime refuses:
// then Node.js 20's.
const path = require('node:path');
const LINES = require('../../../scripts/node-lines/lines');
const { headersFor, nodeForLinux } = require('../../../scripts/node-lines/packages');
const { declaredBy } = require('../../../scripts/build/node-headers');

// { line, version, include (the folder holding node/), abi }, the headers
// fetched into the cache first when they are not there.
function targetLine(line = process.versions.node.startsWith('22.') ? 20 : 22) {
  const { version } = LINES.find((pinned) => pinned.line === line);
  const include = path.dirname(headersFor(version));
  return { line, version, include, abi: declaredBy(path.dirname(include)).abi };
}

// The node of a pinned line, fetched first when not in the cache, or the
// reason it cannot be had.
function pinnedNode(line) {
  const { version } = LINES.find((pinned) => pinned.line === line);
  try {
    return { version, node: nodeForLinux(version) };
  } catch (error) {
    return { version, missing: `Node.js ${version} is not in the cache and could not be fetched (${error.message.split('\n')[0]})` };
  }
}

module.exports = { targetLine, pinnedNode };
