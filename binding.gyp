# The addon, registry.node, and off Windows the hivekit command that works on
# the same stand-in store. Sources and flags come from hivekit.gypi; on Linux a
# version script (src/addon/registry.map) keeps the addon's exports to its
# registration, which the registration target then checks against the headers
# node-gyp compiled it with (scripts/build/registration.js), whoever runs node-gyp.
{
  "includes": ["hivekit.gypi"],
  # What node-gyp was asked to build for, when it was (its --runtime and
  # --target, which become variables of its config.gypi).
  "variables": {"runtime%": "", "target%": ""},
  "targets": [
    {
      "target_name": "registry",
      "sources": ["src/addon/registry.cc", "<@(common_sources)", "<@(core_sources)"],
      "include_dirs": ["<!(node -e \"require('nan')\")"],
      "conditions": [
        ["OS=='win'", {"sources": ["<@(windows_sources)"]}],
        ["OS!='win'", {"sources": ["<@(standin_sources)", "<@(store_sources)"]}],
        ["OS=='linux'", {"ldflags": ["-Wl,--version-script=<(module_root_dir)/src/addon/registry.map"]}]
      ]
    },
    {
      "target_name": "registration",
      "type": "none",
      "dependencies": ["registry"],
      "actions": [
        {
          "action_name": "check_registration",
          "message": "Checking the module version registry.node registers",
          "inputs": ["<(PRODUCT_DIR)/registry.node", "scripts/build/registration.js"],
          "outputs": ["<(INTERMEDIATE_DIR)/registration-checked"],
          "action": ["node", "scripts/build/registration.js", "<(PRODUCT_DIR)/registry.node", "<(node_root_dir)",
            "<(INTERMEDIATE_DIR)/registration-checked", "<(runtime)", "<(target)"]
        }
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
            "<@(tools_sources)",
            "<@(common_sources)",
            "<@(store_sources)",
            "<@(regfile_sources)"
          ],
          "defines": ["HIVEKIT_VERSION=\"<!(node -p \"require('./package.json').version\")\""],
          "cflags_cc!": ["-fno-exceptions"],
          "xcode_settings": {"GCC_ENABLE_CPP_EXCEPTIONS": "YES"}
        }
      ]
    }]
  ]
}
