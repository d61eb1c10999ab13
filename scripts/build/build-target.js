'use strict';
// What a build from source is for: the Node.js that runs it, unless a runtime,
// version or header server is named, on the command line as node-gyp takes
// them (--runtime=electron --target=33.2.0 --dist-url=https://…) or in npm's
// settings (npm_config_runtime, npm_config_target, npm_config_disturl), as
// Electron's instructions and @electron/rebuild name them. The command line
// comes first, as it does for node-gyp's own options. For Electron, as its
// own tools do, the headers come from Electron's server unless another is
// named, and are kept in ~/.electron-gyp, apart from those of the Node.js
// release of the same version number in node-gyp's own cache.
const os = require('node:os');
const path = require('node:path');

const ELECTRON_HEADERS = 'https://electronjs.org/headers';
const NODE_HEADERS = 'https://nodejs.org/dist';

// Each setting by its names, node-gyp's first.
const SETTINGS = {
  runtime: ['runtime'],
  version: ['target'],
  distUrl: ['dist-url', 'disturl'],
  nodedir: ['nodedir'],
  devdir: ['devdir'],
};

const VERSION = /^v?(\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?)$/;

// The value of --name=value or --name value, the last one given.
function onCommandLine(argv, name) {
  let value;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i].startsWith(`--${name}=`)) value = argv[i].slice(name.length + 3);
    else if (argv[i] === `--${name}` && i + 1 < argv.length) value = argv[++i];
  }
  return value;
}

// { value, from } of one setting, `from` naming where it was found, or undefined.
function setting(key, argv, env) {
  for (const name of SETTINGS[key]) {
    const value = onCommandLine(argv, name);
    if (value) return { value, from: `--${name}` };
  }
  for (const name of SETTINGS[key]) {
    const variable = `npm_config_${name.replace(/-/g, '_')}`;
    if (env[variable]) return { value: env[variable], from: variable };
  }
  return undefined;
}

// A target for a person: "electron 33.2.0", "Node.js 22.24.0".
const labelOf = (runtime, version) => `${runtime && runtime !== 'node' ? runtime : 'Node.js'} ${version}`;

// "a, b and c".
const listed = (items) => (items.length < 2 ? items.join('') : `${items.slice(0, -1).join(', ')} and ${items.at(-1)}`);

// What the build is for: { runtime, version, distUrl, nodedir, devdir (each a
// string or undefined: node-gyp's own choice), other: whether that is another
// runtime or version than this Node.js, label: as "electron 33.2.0", askedBy:
// the settings that named it }. Throws an Error that says what is wrong with a
// setting.
function buildTarget(argv = process.argv.slice(2), env = process.env) {
  const found = Object.fromEntries(Object.keys(SETTINGS).map((key) => [key, setting(key, argv, env)]));
  const runtime = found.runtime?.value;
  let version;
  if (found.version) {
    version = VERSION.exec(found.version.value)?.[1];
    if (version === undefined) throw new Error(`${found.version.from}=${found.version.value} is not a version, as 33.2.0 is`);
  }
  const electron = runtime === 'electron';
  const distUrl = found.distUrl?.value ?? (electron ? ELECTRON_HEADERS : undefined);
  if (distUrl !== undefined && !/^https?:\/\/[^/]/.test(distUrl)) {
    throw new Error(`${found.distUrl.from}=${distUrl} is not an http or https URL`);
  }
  const other = (runtime !== undefined && runtime !== 'node') || (version !== undefined && version !== process.versions.node);
  if (other && version === undefined) {
    throw new Error(`${found.runtime.from}=${runtime} names a runtime but not its version: name it with --target`);
  }
  const askedBy = ['runtime', 'version', 'distUrl'].filter((key) => found[key]).map((key) => found[key].from);
  return {
    runtime,
    version,
    distUrl,
    nodedir: found.nodedir?.value,
    nodedirFrom: found.nodedir?.from,
    devdir: found.devdir?.value ?? (electron ? path.join(os.homedir(), '.electron-gyp') : undefined),
    other,
    label: labelOf(runtime, version ?? process.versions.node),
    askedBy: listed(askedBy),
  };
}

// The server the target's headers come from.
const headerServer = (target) => target.distUrl ?? NODE_HEADERS;

// The environment node-gyp runs in for `target`, its headers taken from
// `nodedir` (a folder) or, when that is undefined, from node-gyp's cache. npm's
// settings in the environment beat node-gyp's own options, so these are set there.
function nodeGypEnvironment(target, nodedir, env = process.env) {
  const gypEnv = { ...env };
  for (const name of ['runtime', 'target', 'dist_url', 'disturl', 'nodedir']) delete gypEnv[`npm_config_${name}`];
  const set = { runtime: target.runtime, target: target.version, disturl: target.distUrl, nodedir, devdir: target.devdir };
  for (const [name, value] of Object.entries(set)) {
    if (value !== undefined) gypEnv[`npm_config_${name}`] = value;
  }
  return gypEnv;
}

module.exports = { buildTarget, headerServer, nodeGypEnvironment, labelOf };
