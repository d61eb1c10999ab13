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
      "src/platform/standin/bulk.cc",
      "src/platform/standin/case_folding.cc",
      "src/platform/standin/environment.cc",
      "src/platform/standin/key_handles.cc",
      "src/platform/standin/registry_operations.cc",
      "src/platform/standin/store_access.cc",
      "src/platform/standin/text.cc",
      "src/platform/standin/store/cache.cc",
      "src/platform/standin/store/change_counter.cc",
      "src/platform/standin/store/closing_turn.cc",
      "src/platform/standin/store/database_fingerprint.cc",
      "src/platform/standin/store/file_paths.cc",
      "src/platform/standin/store/file_trust.cc",
      "src/platform/standin/store/folder_watch.cc",
      "src/platform/standin/store/key_path.cc",
      "src/platform/standin/store/key_tree_soundness.cc",
      "src/platform/standin/store/location.cc",
      "src/platform/standin/store/mapping_guard.cc",
      "src/platform/standin/store/other_writers.cc",
      "src/platform/standin/store/schema_migration.cc",
      "src/platform/standin/store/soundness.cc",
      "src/platform/standin/store/sqlite_util.cc",
      "src/platform/standin/store/stale_wal.cc",
      "src/platform/standin/store/store_backup.cc",
      "src/platform/standin/store/store_bulk.cc",
      "src/platform/standin/store/store_keys.cc",
      "src/platform/standin/store/store_left.cc",
      "src/platform/standin/store/store_open.cc",
      "src/platform/standin/store/store_schema.cc",
      "src/platform/standin/store/store_values.cc",
      "src/platform/standin/store/shm_connection.cc",
      "src/platform/standin/store/shm_lock_table.cc",
      "src/platform/standin/store/shm_record_locks.cc",
      "src/platform/standin/store/shm_table_join.cc",
      "src/platform/standin/store/side_files_claim.cc",
      "src/platform/standin/store/store_vfs.cc",
      "src/platform/standin/store/wal_bound.cc"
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
