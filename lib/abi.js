'use strict';
// The Node.js ABI (process.versions.modules) an addon file was built for, and
// how to name one to a person.
const fs = require('node:fs');

// ABI -> Node.js major version, for the lines an addon may meet.
const NODE_MAJOR = {
  93: 16, 102: 17, 108: 18, 111: 19, 115: 20, 120: 21, 127: 22, 131: 23, 137: 24, 141: 25, 147: 26,
};

const describeAbi = (abi) => (NODE_MAJOR[abi] ? `Node.js ABI ${abi} (Node.js ${NODE_MAJOR[abi]})` : `Node.js ABI ${abi}`);

// The ABI of the registration function the file exports
// (node_register_module_v<N>, in its symbol or export table), or undefined for
// a file that has none, or more than one.
function abiOfFile(file) {
  let bytes;
  try {
    bytes = fs.readFileSync(file, 'latin1');
  } catch {
    return undefined;
  }
  const found = new Set([...bytes.matchAll(/node_register_module_v(\d+)\0/g)].map((match) => Number(match[1])));
  return found.size === 1 ? [...found][0] : undefined;
}

module.exports = { abiOfFile, describeAbi, NODE_MAJOR };
