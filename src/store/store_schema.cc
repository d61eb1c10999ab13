// A store's schema brought up to date as it is connected to, and the whole
// check, which for a store read through an image checks its file too.
#include <sys/stat.h>

#include <string>

#include "store/integrity/integrity_check.h"
#include "store/schema/schema.h"
#include "store/schema/schema_migration.h"
#include "store/sqlite/store_vfs.h"
#include "store/store.h"

namespace hivekit::store {

int Store::bringSchemaUpToDate(const std::string& target, int uriFlag) {
  int code = registerKeyFolding(db_);
  int version = kSchemaVersion;
  if (code == SQLITE_OK) code = schemaVersionOf(db_, &version);
  if (code != SQLITE_OK || version == kSchemaVersion) return code;
  code = immutable_ ? SQLITE_READONLY : migrateToCurrentSchema(db_);
  if ((code & 0xFF) == SQLITE_READONLY) code = connectToImage(target, uriFlag);
  return code;
}

int Store::connectToImage(const std::string& target, int uriFlag) {
  sqlite3_close(db_);
  db_ = nullptr;
  int code = sqlite3_open_v2(":memory:", &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
                             storeVfsName());
  if (code == SQLITE_OK) {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // The file is attached by the name the checks read it by, URI or path.
    const std::string source = uriFlag != 0 ? target : fileUri(target, "mode=ro");
    code = buildCurrentImage(db_, source);
  }
  // The image is never written: a write fails as it does on a file read as it stands.
  if (code == SQLITE_OK) code = execute(db_, "PRAGMA query_only = ON");
  struct stat info {};
  if (code == SQLITE_OK && stat(file_.c_str(), &info) != 0) code = SQLITE_CANTOPEN;
  if (code != SQLITE_OK) return code;
  image_ = true;
  imageSource_ = target;
  imageUriFlag_ = uriFlag;
  // Served as a file read as it stands: a change to it makes the store open anew.
  immutable_ = true;
  fileState_ = info;
  return SQLITE_OK;
}

Status Store::checkWhole(std::vector<std::string>* findings, StoreCounts* counts) {
  // An image in memory is checked with the file it was read from.
  Status status =
      image_ ? inspectStoreFile(file_, imageSource_, imageUriFlag_, Inspection::kWhole, findings)
             : status::kSuccess;
  if (status == status::kSuccess) status = checkStoreWhole(db_, findings, counts);
  if (status == status::kRegistryCorrupt) damaged_ = true;
  return status;
}

}  // namespace hivekit::store
