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
