'use strict';
// binding.gyp and hivekit.gypi read outside gyp, for the scripts that must say
// what they say: the C++ standard the addon is built with for a Node.js module
// version (the build's prerequisite check, the Windows addon build) and, read
// by scripts/build/windows-addon/sources.js, the addon's sources.
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');

// gyp files are JSON with # comments.
function readGyp(name) {
  const text = fs.readFileSync(path.join(ROOT, name), 'utf8');
  return JSON.parse(text.replace(/^\s*#.*$/gm, ''));
}

// The standard hivekit.gypi's condition on node_module_version chooses for
// headers of that module version, as "c++17" or "c++20".
function cxxStandard(moduleVersion) {
  const { variables } = readGyp('hivekit.gypi');
  const choice = (variables.conditions ?? []).find(([, chosen]) => chosen?.cxx_standard !== undefined);
  if (choice === undefined) throw new Error('hivekit.gypi chooses no cxx_standard');
  const [condition, chosen, otherwise] = choice;
  const match = /^node_module_version\s*>=\s*(\d+)$/.exec(condition);
  if (match === null) throw new Error(`hivekit.gypi: cannot evaluate the condition ${condition}`);
  return (Number(moduleVersion) >= Number(match[1]) ? chosen : otherwise).cxx_standard;
}

module.exports = { readGyp, cxxStandard, ROOT };
