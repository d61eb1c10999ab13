'use strict';
// The sources binding.gyp compiles for a target on one OS (the addon for
// Windows, the addon and the command for the Linux prebuilds), read from
// binding.gyp and hivekit.gypi themselves, so that every build shares one list.
const { readGyp, ROOT } = require('../gyp-files');

// The only conditions binding.gyp puts on targets and sources are on OS.
function holdsOn(os, condition) {
  const match = /^OS\s*(==|!=)\s*'(\w+)'$/.exec(condition);
  if (match === null) throw new Error(`binding.gyp: cannot evaluate the condition ${condition}`);
  return (match[2] === os) === (match[1] === '==');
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

// The sources of binding.gyp's target `name` on `os` (gyp's OS: 'win',
// 'linux'), relative to the repository root.
function targetSources(name, os) {
  const { variables } = readGyp('hivekit.gypi');
  const gyp = readGyp('binding.gyp');
  const targets = [...gyp.targets];
  for (const [condition, settings] of gyp.conditions ?? []) {
    if (holdsOn(os, condition)) targets.push(...(settings.targets ?? []));
  }
  const target = targets.find((t) => t.target_name === name);
  if (target === undefined) throw new Error(`binding.gyp has no target ${name} on ${os}`);
  const lists = [target.sources];
  for (const [condition, settings] of target.conditions ?? []) {
    if (holdsOn(os, condition) && settings.sources) lists.push(settings.sources);
  }
  return [...new Set(expand(lists.flat(), variables))];
}

const windowsAddonSources = () => targetSources('registry', 'win');

module.exports = { windowsAddonSources, targetSources, ROOT };
