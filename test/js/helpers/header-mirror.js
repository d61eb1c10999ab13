'use strict';
// Header servers on the loopback, for the builds that download headers: a
// release laid out as nodejs.org's and Electron's servers lay theirs out
// (/v<version>/node-v<version>-headers.tar.gz, its SHASUMS256.txt, and for
// Windows /v<version>/win-x64/node.lib), served by Node.js's HTTP/1.1 server
// or by Python's http.server, which answers HTTP/1.0; and a port nothing
// listens on, as a server out of reach.
const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

// The release of `version` whose headers are the folder `include` (holding
// node/), with `beside` (file name -> bytes, as 'win-x64/node.lib') served
// with it: URL path -> bytes, SHASUMS256.txt listing every file.
function headersRelease(version, include, beside = {}) {
  const stage = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-release-'));
  try {
    fs.mkdirSync(path.join(stage, `node-v${version}`));
    fs.symlinkSync(include, path.join(stage, `node-v${version}`, 'include'));
    const name = `node-v${version}-headers.tar.gz`;
    const tar = spawnSync('tar', ['czhf', path.join(stage, name), '-C', stage, `node-v${version}`]);
    if (tar.status !== 0) throw new Error(`tar: ${tar.stderr}`);
    const files = { [name]: fs.readFileSync(path.join(stage, name)), ...beside };
    const sum = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
    const sums = Object.entries(files).map(([file, bytes]) => `${sum(bytes)}  ${file}\n`).join('');
    const release = { [`/v${version}/SHASUMS256.txt`]: Buffer.from(sums) };
    for (const [file, bytes] of Object.entries(files)) release[`/v${version}/${file}`] = bytes;
    return release;
  } finally {
    fs.rmSync(stage, { recursive: true, force: true });
  }
}

// Serves `files` (URL path -> bytes; 404 for anything else) on a free loopback
// port with Node.js's HTTP/1.1 server. Resolves to { url, asked (the paths
// asked for), close() }.
async function httpMirror(files) {
  const asked = [];
  const server = http.createServer((request, response) => {
    asked.push(request.url);
    const body = files[request.url];
    response.writeHead(body ? 200 : 404);
    response.end(body ?? 'not here');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, asked, close: () => server.close() };
}

// The same with Python's http.server, which answers HTTP/1.0, from a folder
// of the files.
async function http10Mirror(files) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-mirror-'));
  for (const [urlPath, bytes] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(folder, urlPath)), { recursive: true });
    fs.writeFileSync(path.join(folder, urlPath), bytes);
  }
  const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', folder],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  const asked = [];
  let log = '';
  server.stderr.on('data', (chunk) => {
    log += chunk;
    for (const match of String(chunk).matchAll(/"GET (\S+) HTTP\/1\.\d"/g)) asked.push(match[1]);
  });
  const port = await new Promise((resolve, reject) => {
    let said = '';
    server.stdout.on('data', (chunk) => {
      said += chunk;
      const found = /port (\d+)/.exec(said);
      if (found) resolve(Number(found[1]));
    });
    server.on('error', reject);
    server.on('exit', (status) => reject(new Error(`python3 -m http.server ended (${status}): ${log}`)));
  });
  const close = () => {
    server.kill();
    fs.rmSync(folder, { recursive: true, force: true });
  };
  return { url: `http://127.0.0.1:${port}`, asked, close };
}

// A port of this machine that nothing listens on: a download from it fails at
// once, as one does without a network.
function closedPort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer().on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

module.exports = { headersRelease, httpMirror, http10Mirror, closedPort };
