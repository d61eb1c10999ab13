'use strict';
// A runtime's headers, and for a Windows build its import library, fetched from
// its header server with Node.js's own HTTP client into node-gyp's cache, laid
// out as node-gyp lays it out, so that node-gyp then finds them there. For the
// servers node-gyp cannot fetch from (its HTTP client stops on one that
// answers HTTP/1.0, as Python's http.server does), and for the Windows build
// made here, which node-gyp does not fetch for. Every file is checked against
// the server's SHASUMS256.txt before it is kept.
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const path = require('node:path');
const { cachedRelease, declaredBy, serverArch } = require('./node-headers');

const MAX_REDIRECTS = 5;
const TIMEOUT_MS = 60000;

// The body of a GET of `url`, following redirects; rejects with what went wrong.
function get(url, redirects = 0) {
  return new Promise((resolve, reject) => {
    const client = { 'http:': http, 'https:': https }[url.protocol];
    if (client === undefined) {
      reject(new Error(`${url.href} is not an http or https URL`));
      return;
    }
    const headers = { 'User-Agent': `hivekit (Node.js ${process.version})` };
    const request = client.get(url, { headers, timeout: TIMEOUT_MS }, (response) => {
      const { statusCode, headers: answer } = response;
      if (statusCode >= 300 && statusCode < 400 && answer.location) {
        response.resume();
        if (redirects === MAX_REDIRECTS) reject(new Error(`more than ${MAX_REDIRECTS} redirects from ${url.href}`));
        else resolve(get(new URL(answer.location, url), redirects + 1));
        return;
      }
      if (statusCode !== 200) {
        response.resume();
        const reason = http.STATUS_CODES[statusCode];
        reject(Object.assign(new Error(`${statusCode}${reason ? ` ${reason}` : ''} from ${url.href}`), { status: statusCode }));
        return;
      }
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve(Buffer.concat(chunks)));
      response.on('error', (error) => reject(new Error(`${url.href}: ${error.message}`)));
    });
    request.on('timeout', () => request.destroy(new Error(`no answer from ${url.href} in ${TIMEOUT_MS / 1000} s`)));
    request.on('error', reject);
  });
}

// SHASUMS256.txt: file name (as "win-x64/node.lib") -> sha256 in hex.
function parseSums(text) {
  const sums = new Map();
  for (const line of text.split('\n')) {
    const [sum, name] = line.trim().split(/\s+/);
    if (/^[0-9a-f]{64}$/i.test(sum ?? '') && name) sums.set(name.replace(/^\.\//, ''), sum.toLowerCase());
  }
  return sums;
}

function verified(bytes, name, sums, url) {
  const expected = sums.get(name);
  if (expected === undefined) throw new Error(`${new URL('SHASUMS256.txt', url).href} lists no checksum for ${name}`);
  const actual = crypto.createHash('sha256').update(bytes).digest('hex');
  if (actual !== expected) throw new Error(`${url.href} does not match its checksum in SHASUMS256.txt`);
  return bytes;
}

// The URLs of a release on a header server laid out as nodejs.org's and
// Electron's are: <distUrl>/v<version>/...
function releaseUrls(distUrl, version, libraryArch) {
  const base = new URL(`${distUrl.replace(/\/+$/, '')}/v${version}/`);
  const tarball = `node-v${version}-headers.tar.gz`;
  const library = libraryArch && `win-${serverArch(libraryArch)}/node.lib`;
  return {
    base,
    tarball: { name: tarball, url: new URL(tarball, base) },
    library: library && { name: library, url: new URL(library, base) },
  };
}

// Moves `file`, made in a work folder beside it, to `destination`.
function putInPlace(file, destination) {
  fs.mkdirSync(path.dirname(destination), { recursive: true });
  fs.renameSync(file, destination);
}

// Puts the headers of `version` from `distUrl` (and, with libraryArch, its
// node.lib for that architecture) into node-gyp's cache folder `devDir`,
// writing node-gyp's installVersion file so that node-gyp takes them as its
// own. What was already whole there is kept. Resolves to the release's folder;
// rejects with what went wrong, an HTTP status as the error's `status`.
async function fetchRelease({ distUrl, version, devDir, libraryArch, installVersion }) {
  const cached = cachedRelease(devDir, version, libraryArch);
  if (cached.whole && (!libraryArch || cached.hasLibrary)) return cached.folder;
  const urls = releaseUrls(distUrl, version, libraryArch);
  // A checked download of one file of the release, by its name in SHASUMS256.txt.
  let sums;
  const download = async (file) => {
    sums ??= parseSums((await get(new URL('SHASUMS256.txt', urls.base))).toString('utf8'));
    return verified(await get(file.url), file.name, sums, file.url);
  };
  fs.mkdirSync(devDir, { recursive: true });
  const work = fs.mkdtempSync(path.join(devDir, `.hivekit-${version}-`));
  try {
    if (!cached.whole) {
      const tarball = path.join(work, urls.tarball.name);
      fs.writeFileSync(tarball, await download(urls.tarball));
      const release = path.join(work, 'release');
      fs.mkdirSync(release);
      const tar = spawnSync('tar', ['-xzf', tarball, '--strip-components=1', '--no-same-owner', '-C', release],
        { encoding: 'utf8' });
      if (tar.status !== 0) {
        throw new Error(`tar could not unpack ${urls.tarball.url.href}: ${(tar.stderr || tar.error?.message || '').trim()}`);
      }
      if (declaredBy(release) === undefined) throw new Error(`${urls.tarball.url.href} holds no include/node/node_version.h`);
      fs.writeFileSync(path.join(release, 'installVersion'), `${installVersion}\n`);
      // A folder node-gyp left unfinished gives way to the whole one; one that
      // a build beside this one made whole meanwhile stays.
      fs.rmSync(cached.folder, { recursive: true, force: true });
      try {
        putInPlace(release, cached.folder);
      } catch (error) {
        if (!cachedRelease(devDir, version).whole) throw error;
      }
    }
    if (libraryArch && !fs.existsSync(cached.library)) {
      const library = path.join(work, 'node.lib');
      fs.writeFileSync(library, await download(urls.library));
      putInPlace(library, cached.library);
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  return cached.folder;
}

module.exports = { fetchRelease, releaseUrls };
