'use strict';
// Which C library a Linux executable runs on, from the loader its ELF program
// headers name (PT_INTERP): "musl" for ld-musl-*, "glibc" otherwise. Reading
// the node executable's first pages costs far less than process.report, and
// says what this process uses, not what else the system has installed.
const fs = require('node:fs');

const PT_INTERP = 3;
const HEAD = 64 * 1024;

function interpreterOf(executable) {
  const head = Buffer.alloc(HEAD);
  const fd = fs.openSync(executable, 'r');
  let length;
  try {
    length = fs.readSync(fd, head, 0, HEAD, 0);
  } finally {
    fs.closeSync(fd);
  }
  // A 64-bit little-endian ELF file (x86-64 and arm64 Linux).
  if (length < 64 || head.readUInt32BE(0) !== 0x7f454c46 || head[4] !== 2 || head[5] !== 1) return undefined;
  const phoff = Number(head.readBigUInt64LE(32));
  const phentsize = head.readUInt16LE(54);
  const phnum = head.readUInt16LE(56);
  for (let i = 0; i < phnum; i += 1) {
    const entry = phoff + i * phentsize;
    if (entry + 56 > length) return undefined;
    if (head.readUInt32LE(entry) !== PT_INTERP) continue;
    const offset = Number(head.readBigUInt64LE(entry + 8));
    const size = Number(head.readBigUInt64LE(entry + 32));
    if (offset + size > length) return undefined;
    return head.toString('latin1', offset, offset + size).replace(/\0.*$/s, '');
  }
  return undefined;
}

function libcOf(executable) {
  let interpreter;
  try {
    interpreter = interpreterOf(executable);
  } catch {
    interpreter = undefined;
  }
  if (interpreter !== undefined) return /ld-musl/.test(interpreter) ? 'musl' : 'glibc';
  // A static or unreadable executable: what Node.js reports of itself.
  return process.report?.getReport?.().header?.glibcVersionRuntime ? 'glibc' : 'musl';
}

module.exports = { libcOf, interpreterOf };
