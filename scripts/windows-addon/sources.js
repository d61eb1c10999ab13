'use strict';
// The sources binding.gyp's Windows branch compiles for the addon, read from
// binding.gyp and hivekit.gypi themselves, so that both builds share one list.
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');

// gyp files are JSON with # comments.
function readGyp(name) {
  const text = fs.readFileSync(path.join(ROOT, name), 'utf8');
  return JSON.parse(text.replace(/^\s*#.*$/gm, ''));
}

// The only conditions binding.gyp puts on the addon's sources are on OS.
function holdsOnWindows(condition) {
  const match = /^OS\s*(==|!=)\s*'(\w+)'$/.exec(condition);
  if (match === null) throw new Error(`binding.gyp: cannot evaluate the condition ${condition}`);
  return (match[2] === 'win') === (match[1] === '==');
}

function expand(list, variables) {
  return list.flatMap((entry) => {
    const reference = /^<@\((\w+)\)$/.exec(entry);
    if (reference === null) return [entry];
    const value = variables[reference[1]];
    if (!Array.isArray(value)) throw new Error(`hivekit.gypi has no list ${reference[1]}`);
    return value;
  });
}

// The addon's sources for Windows, relative to the repository root.
function windowsAddonSources() {
  const { variables } = readGyp('hivekit.gypi');
  const target = readGyp('binding.gyp').targets.find((t) => t.target_name === 'registry');
  const lists = [target.sources];
  for (const [condition, settings] of target.conditions ?? []) {
    if (holdsOnWindows(condition) && settings.sources) lists.push(settings.sources);
  }
  return [...new Set(expand(lists.flat(), variables))];
}

module.exports = { windowsAddonSources, ROOT };
