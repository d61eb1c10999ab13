# What every target of binding.gyp shares: the source lists of each layer, the
# language standard (the one the Node.js headers need: C++20 from Node.js 24, whose
# module version is 137, on) and warnings, hidden visibility (a symbol is exported only
# where the code says so: the addon's registration), and SQLite for the stand-in
# store (its flags from scripts/build/sqlite-flags.js: pkg-config's, or the system
# library without it). CMakeLists.txt lists the same files for the native tests.
{
  "variables": {
    "conditions": [
      ["node_module_version>=137", {"cxx_standard": "c++20"}, {"cxx_standard": "c++17"}]
    ],
    "common_sources": [
      "src/common/root_keys.cc",
      "src/common/status.cc",
      "src/common/utf.cc",
      "src/common/value_data.cc"
    ],
    "core_sources": [
      "src/core/key_name.cc",
      "src/core/keys.cc",
      "src/core/listing.cc",
      "src/core/paths.cc",
      "src/core/readers.cc",
      "src/core/writers.cc"
    ],
    "windows_sources": [
      "src/platform/text.cc",
      "src/platform/windows/environment.cc",
      "src/platform/windows/registry_operations.cc",
      "src/platform/windows/text.cc"
    ],
    "standin_sources": [
      "src/platform/text.cc",
      "src/platform/standin/environment.cc",
      "src/platform/standin/key_handles.cc",
      "src/platform/standin/registry_operations.cc",
      "src/platform/standin/text.cc"
    ],
    "store_sources": [
      "src/store/cache.cc",
      "src/store/change_counter.cc",
      "src/store/files/file_paths.cc",
      "src/store/files/file_trust.cc",
      "src/store/files/folder_watch.cc",
      "src/store/files/location.cc",
      "src/store/files/write_access.cc",
      "src/store/integrity/integrity_check.cc",
      "src/store/integrity/key_tree_check.cc",
      "src/store/names/case_folding.cc",
      "src/store/names/key_path.cc",
      "src/store/process_store.cc",
      "src/store/process_store_operations.cc",
      "src/store/schema/schema_migration.cc",
      "src/store/sqlite/close_lock.cc",
      "src/store/sqlite/database_fingerprint.cc",
      "src/store/sqlite/mapping_guard.cc",
      "src/store/sqlite/sqlite_util.cc",
      "src/store/sqlite/stale_wal.cc",
      "src/store/sqlite/store_vfs.cc",
      "src/store/sqlite/wal_bound.cc",
      "src/store/store_backup.cc",
      "src/store/store_close_record.cc",
      "src/store/store_import_export.cc",
      "src/store/store_keys.cc",
      "src/store/store_open.cc",
      "src/store/store_schema.cc",
      "src/store/store_values.cc",
      "src/store/wal_index/shm_connection.cc",
      "src/store/wal_index/shm_lock_table.cc",
      "src/store/wal_index/shm_record_locks.cc",
      "src/store/wal_index/shm_table_join.cc",
      "src/store/wal_index/side_files_claim.cc"
    ],
    "tools_sources": [
      "src/tools/backup_restore_command.cc",
      "src/tools/check_command.cc",
      "src/tools/command_line.cc",
      "src/tools/export_command.cc",
      "src/tools/help.cc",
      "src/tools/hivekit.cc",
      "src/tools/import_command.cc",
      "src/tools/parent_death.cc",
      "src/tools/store_diagnosis.cc",
      "src/tools/streams.cc"
    ],
    "regfile_sources": [
      "src/regfile/quoted.cc",
      "src/regfile/reader.cc",
      "src/regfile/tokenizer.cc",
      "src/regfile/writer.cc"
    ]
  },
  "target_defaults": {
    "include_dirs": ["src"],
    "cflags": ["-fvisibility=hidden"],
    "cflags_cc": ["-std=<(cxx_standard)", "-Wall", "-Wextra", "-fvisibility-inlines-hidden"],
    "xcode_settings": {
      "CLANG_CXX_LANGUAGE_STANDARD": "<(cxx_standard)",
      "MACOSX_DEPLOYMENT_TARGET": "11.0",
      "GCC_SYMBOLS_PRIVATE_EXTERN": "YES",
      "GCC_INLINES_ARE_PRIVATE_EXTERN": "YES"
    },
    "msvs_settings": {"VCCLCompilerTool": {"AdditionalOptions": ["/std:<(cxx_standard)"]}},
    "conditions": [
      ["OS=='win'", {
        "libraries": ["advapi32.lib"]
      }, {
        "cflags": ["<!@(node scripts/build/sqlite-flags.js --cflags)"],
        "xcode_settings": {"OTHER_CFLAGS": ["<!@(node scripts/build/sqlite-flags.js --cflags)"]},
        "libraries": ["<!@(node scripts/build/sqlite-flags.js --libs)"]
      }]
    ]
  }
}
