{
  "targets": [
    {
      "target_name": "registry",
      "sources": [
        "src/registry.cc",
        "src/core/key_name.cc",
        "src/core/keys.cc",
        "src/core/listing.cc",
        "src/core/paths.cc",
        "src/core/readers.cc",
        "src/core/writers.cc",
        "src/platform/text.cc"
      ],
      "include_dirs": ["src", "<!(node -e \"require('nan')\")"],
      "cflags_cc": ["-std=c++17", "-Wall", "-Wextra"],
      "xcode_settings": {"CLANG_CXX_LANGUAGE_STANDARD": "c++17", "MACOSX_DEPLOYMENT_TARGET": "11.0"},
      "conditions": [
        ["OS=='win'", {
          "sources": [
            "src/platform/windows/environment.cc",
            "src/platform/windows/registry.cc",
            "src/platform/windows/text.cc"
          ],
          "libraries": ["advapi32.lib"],
          "msvs_settings": {"VCCLCompilerTool": {"AdditionalOptions": ["/std:c++17"]}}
        }, {
          "sources": [
            "src/platform/standin/change_counter.cc",
            "src/platform/standin/environment.cc",
            "src/platform/standin/key_handles.cc",
            "src/platform/standin/key_path.cc",
            "src/platform/standin/names.cc",
            "src/platform/standin/registry.cc",
            "src/platform/standin/sqlite_util.cc",
            "src/platform/standin/store.cc",
            "src/platform/standin/store_access.cc",
            "src/platform/standin/store_bulk.cc",
            "src/platform/standin/store_cache.cc",
            "src/platform/standin/store_location.cc",
            "src/platform/standin/text.cc"
          ],
          "cflags": ["<!@(pkg-config --cflags sqlite3)"],
          "xcode_settings": {"OTHER_CFLAGS": ["<!@(pkg-config --cflags sqlite3)"]},
          "libraries": ["<!@(pkg-config --libs sqlite3)"]
        }]
      ]
    }
  ],
  "conditions": [
    ["OS!='win'", {
      "targets": [
        {
          "target_name": "hivekit",
          "type": "executable",
          "sources": [
            "src/tools/hivekit.cc",
            "src/platform/text.cc",
            "<!@(node -p \"require('fs').readdirSync('src/platform/standin').filter((f) => f.endsWith('.cc')).map((f) => 'src/platform/standin/' + f).join(' ')\")"
          ],
          "include_dirs": ["src"],
          "cflags_cc": ["-std=c++17", "-Wall", "-Wextra"],
          "cflags_cc!": ["-fno-exceptions"],
          "cflags": ["<!@(pkg-config --cflags sqlite3)"],
          "xcode_settings": {
            "CLANG_CXX_LANGUAGE_STANDARD": "c++17",
            "GCC_ENABLE_CPP_EXCEPTIONS": "YES",
            "MACOSX_DEPLOYMENT_TARGET": "11.0",
            "OTHER_CFLAGS": ["<!@(pkg-config --cflags sqlite3)"]
          },
          "libraries": ["<!@(pkg-config --libs sqlite3)"]
        }
      ]
    }]
  ]
}
