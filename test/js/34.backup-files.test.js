'use strict';
// What a backup file is: one file in rollback-journal mode, which needs nothing
// beside it to be read, so that it restores from a folder its reader may not
// write; and which, copied over a store by hand, becomes a WAL store again at
// the first open. The unprivileged case runs as the user nobody when the tests
// run as root, since permission bits do not stop root.
const test = require('node:test');
const assert = require('node:assert/strict');
const { COMMAND_ONLY } = require('./helpers/host');
const fs = require('node:fs');
const path = require('node:path');
const { cannotRunAsNobody, IS_ROOT, NOBODY } = require('./helpers/unusable-store');
const cli = require('./helpers/cli');

// Every user may enter it: the user nobody runs a copy of the command from here.
const { shared, hivekit, succeed } = cli.sharedCommand('hivekit-backup-files-');

let made = 0;
function folder(mode) {
  made += 1;
  const dir = path.join(shared, `case-${made}`);
  fs.mkdirSync(dir);
  fs.chmodSync(dir, mode);
  return dir;
}

// SQLite's file header: bytes 18 and 19 are 2 in WAL mode, 1 for a rollback journal.
const journalBytes = (file) => [...fs.readFileSync(file).subarray(18, 20)];

// A store holding one value, and a backup of it.
function storeAndBackup(backupFolder) {
  const store = path.join(folder(0o700), 'registry.db');
  const reg = path.join(shared, `seed-${made}.reg`);
  fs.writeFileSync(reg, 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Saved]\r\n"v"="saved"\r\n');
  succeed(['import', reg], store);
  const backup = path.join(backupFolder, 'saved.db');
  succeed(['backup', backup], store);
  return { store, backup };
}

const exported = (store, options) =>
  succeed(['export', 'HKCU\\Software\\Saved'], store, options).stdout.toString('utf16le');

test('a backup is one file in rollback-journal mode; copied over a store, it is a WAL store again', { skip: COMMAND_ONLY }, () => {
  const backups = folder(0o700);
  const { store, backup } = storeAndBackup(backups);
  assert.deepEqual(fs.readdirSync(backups), ['saved.db']);
  assert.deepEqual(journalBytes(store), [2, 2]);
  assert.deepEqual(journalBytes(backup), [1, 1]);

  fs.copyFileSync(backup, store);
  assert.ok(exported(store).includes('"v"="saved"'));
  const more = path.join(shared, `more-${made}.reg`);
  fs.writeFileSync(more, 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Saved]\r\n"w"="after"\r\n');
  succeed(['import', more], store);
  assert.deepEqual(journalBytes(store), [2, 2], 'the store is in WAL mode again');
  assert.ok(exported(store).includes('"w"="after"'));
  assert.deepEqual(fs.readdirSync(path.dirname(store)), ['registry.db'], 'one file once the process ended');
});

test('a backup in a folder its reader may not write restores', { skip: COMMAND_ONLY || cannotRunAsNobody() }, () => {
  const backups = folder(0o755);
  const { backup } = storeAndBackup(backups);
  // The reader's own store, which the restore replaces.
  const target = path.join(folder(0o700), 'registry.db');
  if (IS_ROOT) {
    fs.chownSync(path.dirname(target), NOBODY, NOBODY);
    fs.chownSync(backup, NOBODY, NOBODY);
  }
  fs.chmodSync(backups, 0o555);
  const asNobody = IS_ROOT;
  succeed(['restore', backup], target, { asNobody });
  assert.ok(exported(target, { asNobody }).includes('"v"="saved"'));
  assert.deepEqual(fs.readdirSync(backups), ['saved.db'], 'nothing made beside the backup');
});

// A backup is an input, read and copied into the store, never opened as the
// store: restore takes one it can read whoever owns it, once the whole of it
// is checked. The trust rules are for the store's own files alone.
const NOT_ROOT = !IS_ROOT && 'gives a backup to another user, which needs root';
test('a readable backup of another user\'s restores; a damaged one is still refused', { skip: COMMAND_ONLY || NOT_ROOT || cannotRunAsNobody() }, () => {
  // A backup made by this user, read by nobody; and a store file copied by hand
  // (in WAL mode, with no WAL beside it), given to nobody and read by this user.
  for (const asNobody of [true, false]) {
    const made = storeAndBackup(folder(0o755));
    const input = asNobody ? made.backup : path.join(path.dirname(made.backup), 'copied.db');
    if (!asNobody) {
      fs.copyFileSync(made.store, input);
      fs.chownSync(input, NOBODY, NOBODY);
      assert.deepEqual(journalBytes(input), [2, 2]);
    }
    fs.chmodSync(input, 0o644);
    const target = path.join(folder(0o700), 'registry.db');
    if (asNobody) fs.chownSync(path.dirname(target), NOBODY, NOBODY);
    succeed(['restore', input], target, { asNobody });
    assert.ok(exported(target, { asNobody }).includes('"v"="saved"'), `restored as ${asNobody ? 'nobody' : 'its reader'}`);
    assert.deepEqual(fs.readdirSync(path.dirname(target)), ['registry.db'], 'nothing of the restore left beside the store');
  }

  const { store, backup } = storeAndBackup(folder(0o755));
  const damaged = fs.openSync(backup, 'r+');
  fs.writeSync(damaged, Buffer.alloc(900, 0xee), 0, 900, 2048 + 8);  // inside the third page
  fs.closeSync(damaged);
  fs.chownSync(backup, NOBODY, NOBODY);
  const before = exported(store);
  const result = hivekit(['restore', backup], store);
  assert.equal(result.status, 1);
  assert.match(result.stderr, /saved\.db is no sound hivekit store: damaged, or not a hivekit store \(status 1015\): .*; the store is as it was\n$/s);
  assert.equal(exported(store), before);
});
